/*
 * Builds the grouped rows of a settings pane from libadwaita widgets and styles them with one
 * sheet added to the display. A caller makes a form, adds sections to it and hands each
 * FormSection to the row and footer functions, which append to the widgets it points at. The
 * section only borrows those widgets: once appended, they belong to their parents. Horizontal
 * expansion ties the helpers together, since formRow() reads that flag from its controls to decide
 * where a row's free room goes, and fieldInRow() and valueLabel() set it for that purpose.
 */
#include "ui/settings/SettingsForm.h"

#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Signal.h"
#include "ui/settings/Hint.h"
#include "ui/theme/ButtonStyle.h"

#include <adwaita.h>

namespace vantrel {

namespace {

// The toolkit's grouped rows, header bar, pickers and radio buttons in the web app's colours and
// sizes. Lengths include the 1 px outlines, as in the theme's sheet.
constexpr char settingsStyleSheet[] = R"css(
window.vantrel-settings,
.vantrel-settings {
  background-color: @vantrel_surface;
  color: @vantrel_textPrimary;
  font-family: "Geist", sans-serif;
  font-size: 13px;
  font-weight: 400;
}
.vantrel-settings selection {
  background-color: alpha(@vantrel_accent, 0.25);
}
.vantrel-settings scrolledwindow,
.vantrel-settings viewport,
.vantrel-settings stack {
  background: none;
}
.vantrel-settings headerbar {
  min-height: 0;
  background-color: @vantrel_surface;
  background-image: none;
  color: @vantrel_textPrimary;
  box-shadow: inset 0 -1px @vantrel_border;
}
.vantrel-settings headerbar:backdrop {
  background-color: @vantrel_surface;
}
.vantrel-settings headerbar windowcontrols button {
  color: @vantrel_textSecondary;
}
.vantrel-settings viewswitcher button.toggle {
  margin: 6px 1px;
  border-radius: 8px;
  background: none;
  box-shadow: none;
  color: @vantrel_textSecondary;
  font-weight: 500;
}
.vantrel-settings viewswitcher button.toggle:hover {
  background-color: @vantrel_fillMuted;
}
.vantrel-settings viewswitcher button.toggle:checked {
  background-color: @vantrel_accentTint;
  color: @vantrel_accentInk;
}
.vantrel-settings viewswitcher button.toggle > stack > box.narrow {
  font-size: 11.5px;
  padding: 6px 8px 5px 8px;
}

.vantrel-form {
  padding: 18px 24px 24px 24px;
  background-color: @vantrel_surface;
}
.vantrel-form preferencesgroup > box > box.header {
  margin: 0 4px 2px 4px;
}
.vantrel-form preferencesgroup > box > box.header label {
  font-size: 12px;
  font-weight: 600;
  color: @vantrel_textFaint;
}
.vantrel-form list.boxed-list {
  background-color: @vantrel_raised;
  border: 1px solid @vantrel_border;
  border-radius: 12px;
  box-shadow: none;
}
.vantrel-form list.boxed-list > row {
  background-color: transparent;
  border-bottom: 1px solid @vantrel_border;
  color: @vantrel_textPrimary;
}
.vantrel-form list.boxed-list > row:first-child {
  border-top-left-radius: 11px;
  border-top-right-radius: 11px;
}
.vantrel-form list.boxed-list > row:last-child {
  border-bottom: none;
  border-bottom-left-radius: 11px;
  border-bottom-right-radius: 11px;
}
.vantrel-form list.boxed-list > row:hover,
.vantrel-form list.boxed-list > row:active {
  background-color: transparent;
}
.vantrel-form row > box.header {
  min-height: 46px;
  margin-left: 14px;
  margin-right: 14px;
  border-spacing: 10px;
}
.vantrel-form row > box.header > box.title {
  min-width: 136px;
}
.vantrel-form row > box.header > box.title > label.title {
  font-size: 13px;
  color: @vantrel_textPrimary;
}
.vantrel-form row > box.header > .suffixes {
  border-spacing: 8px;
}
.vantrel-form row.vantrel-wide-row > box {
  margin: 8px 14px;
}
.vantrel-form .vantrel-footer {
  margin: 8px 4px 0 4px;
}

.vantrel-form button.vantrel-button {
  min-height: 26px;
  padding: 0 10px;
  font-size: 13px;
}
.vantrel-form entry.vantrel-field {
  min-height: 28px;
  padding: 0 9px;
  font-size: 13px;
}
.vantrel-form entry.vantrel-field.mono {
  font-size: 12.5px;
}

.vantrel-status-dot {
  min-width: 8px;
  min-height: 8px;
  border-radius: 4px;
}

.vantrel-segmented {
  padding: 2px;
  border-radius: 9px;
  background-color: @vantrel_fillMuted;
}
.vantrel-segmented > button,
.vantrel-segmented > button:hover {
  min-height: 24px;
  min-width: 0;
  padding: 0 16px;
  border: none;
  border-radius: 7px;
  background: none;
  box-shadow: none;
  color: @vantrel_textSecondary;
  font-weight: 500;
  font-size: 13px;
}
.vantrel-segmented > button.chosen {
  background-color: @vantrel_raised;
  color: @vantrel_textPrimary;
  box-shadow: 0 0 0 1px @vantrel_border, 0 1px 2px rgba(0, 0, 0, 0.08);
}
/* The ring of the other controls: 2 px of accent, 2 px outside the edge, over the pair's own
   track and the pane around it. */
.vantrel-segmented > button:focus-visible {
  outline: 2px solid @vantrel_accent;
  outline-offset: 2px;
}

.vantrel-form dropdown > button {
  min-height: 26px;
  padding: 0 8px 0 10px;
  border: 1px solid @vantrel_borderStrong;
  border-radius: 8px;
  background-color: @vantrel_raised;
  background-image: none;
  box-shadow: 0 1px 1px rgba(0, 0, 0, 0.05);
  color: @vantrel_textPrimary;
}
.vantrel-form dropdown > button:focus-visible {
  outline: 3px solid @vantrel_accentTint;
  outline-offset: 1px;
}
.vantrel-form dropdown popover > contents {
  background-color: @vantrel_raised;
  border: 1px solid @vantrel_border;
  border-radius: 10px;
  color: @vantrel_textPrimary;
}
.vantrel-form dropdown popover listview > row:selected,
.vantrel-form dropdown popover listview > row:hover {
  background-color: @vantrel_fillMuted;
}

.vantrel-form checkbutton {
  padding: 2px 0;
}
.vantrel-form checkbutton radio {
  background-color: @vantrel_raised;
  box-shadow: inset 0 0 0 1px @vantrel_borderStrong;
}
.vantrel-form checkbutton radio:checked {
  background-color: @vantrel_accent;
  color: @vantrel_onAccent;
  box-shadow: none;
}
.vantrel-form checkbutton:focus-visible {
  outline: 3px solid @vantrel_accentTint;
  outline-offset: 0;
}
.vantrel-form spinner {
  color: @vantrel_textFaint;
}
)css";

} // namespace

// Cheap to call again, so the functions that depend on the sheet call it themselves and callers
// need no set-up step. The flag has no lock: like the rest of GTK, this belongs to the main
// thread.
void installSettingsStyle()
{
    static bool installed = false;
    if (installed)
        return;
    installScreenStyle();
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    // Set only once there is a display: a call made before that returns without the flag, and a
    // later one tries again.
    installed = true;
    // The display takes its own reference to the provider, so the rules stay in force after this
    // pointer lets go of it.
    auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), settingsStyleSheet, -1);
    // Above the screens' rules, which sit above the theme's.
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
}

GtkWidget* settingsForm()
{
    installSettingsStyle();
    // The 22 px lie between sections only; the space around the column comes from the padding of
    // .vantrel-form.
    GtkWidget* form = gtk_box_new(GTK_ORIENTATION_VERTICAL, 22);
    gtk_widget_add_css_class(form, "vantrel-form");
    return form;
}

// The returned pointers stay usable as long as the form keeps the section, so rows and footer
// widgets can be added at any time after this call.
FormSection formSection(GtkWidget* form, char const* header)
{
    FormSection section;
    section.group = adw_preferences_group_new();
    // Without a title the group shows no heading, so a null header leaves no gap above the rows.
    if (header)
        adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(section.group), header);
    section.footer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_add_css_class(section.footer, "vantrel-footer");
    section.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(section.box), section.group);
    gtk_box_append(GTK_BOX(section.box), section.footer);
    // The footer shows only while something in it does.
    gtk_widget_set_visible(section.footer, FALSE);
    gtk_box_append(GTK_BOX(form), section.box);
    return section;
}

// The order of the steps matters: the expansion of the suffixes is read before any of them is
// added, and a spacer, if one is needed, has to go in ahead of them. A suffix that should fill the
// row must therefore have hexpand set before it is passed in.
GtkWidget* formRow(FormSection const& section, char const* title, std::initializer_list<GtkWidget*> suffixes)
{
    GtkWidget* row = adw_action_row_new();
    // The row reads its title as Pango markup by default, so an ampersand in it has to be written
    // as an entity.
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    // The row does nothing when clicked, so it takes neither activation nor focus; the Tab key
    // goes straight to the controls inside it, which stay focusable.
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_widget_set_focusable(row, FALSE);
    // Titles take a column of one width and the free room goes to the controls, so that the
    // fields of a section start at one edge whatever their titles and buttons.
    if (GtkWidget* header = gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(row))) {
        for (GtkWidget* child = gtk_widget_get_first_child(header); child; child = gtk_widget_get_next_sibling(child)) {
            // The style sheet gives this same box a minimum width of 136 px. Setting FALSE
            // explicitly also keeps any expansion of the labels inside from spreading up to the
            // box, so it takes no share of the free room.
            if (gtk_widget_has_css_class(child, "title"))
                gtk_widget_set_hexpand(child, FALSE);
        }
    }
    bool anyExpands = false;
    for (GtkWidget* suffix : suffixes)
        anyExpands = anyExpands || gtk_widget_get_hexpand(suffix);
    // An empty expanding box takes the free room when no control wants it. A row with just a
    // formButton() gets one, which pushes the button to the trailing edge; a row with a
    // fieldInRow() and a button gets none, and the field stretches instead. A row made without
    // suffixes gets one too, so widgets added later still land at the edge, but an expanding one
    // would then share the room with the spacer.
    if (!anyExpands) {
        GtkWidget* space = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_hexpand(space, TRUE);
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), space);
    }
    for (GtkWidget* suffix : suffixes)
        addRowSuffix(row, suffix);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(section.group), row);
    return row;
}

void addRowSuffix(GtkWidget* row, GtkWidget* suffix)
{
    // Fill is the default alignment and would stretch a control to the row's full height. Another
    // alignment counts as the caller's choice and is kept.
    if (gtk_widget_get_valign(suffix) == GTK_ALIGN_FILL)
        gtk_widget_set_valign(suffix, GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), suffix);
}

// Uses the bare preferences row, which has no title or suffix area of its own, so the content gets
// the whole width.
GtkWidget* formWideRow(FormSection const& section, GtkWidget* content)
{
    GtkWidget* row = adw_preferences_row_new();
    gtk_widget_add_css_class(row, "vantrel-wide-row");
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_widget_set_focusable(row, FALSE);
    // The margins come from a rule for a box directly inside the row, so the content is wrapped in
    // one whatever its own type is.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), content);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(section.group), row);
    return row;
}

// The footer's visibility is worked out again from all its children whenever one of them is shown
// or hidden. With a visible hint and a hidden error it shows; hide the hint as well and it goes,
// taking its margin with it.
void addToFooter(FormSection const& section, GtkWidget* widget)
{
    gtk_box_append(GTK_BOX(section.footer), widget);
    // Visible while any of its children is.
    // The child lives inside the footer, so its handler never outlives what it touches.
    auto follow = [footer = section.footer](GtkWidget*, GParamSpec*) {
        bool any = false;
        // This reads each child's own flag, not whether it is on screen. A child inside a hidden
        // footer can thus still count as visible, without which the footer could never come back.
        for (GtkWidget* child = gtk_widget_get_first_child(footer); child; child = gtk_widget_get_next_sibling(child))
            any = any || gtk_widget_get_visible(child);
        gtk_widget_set_visible(footer, any);
    };
    // Run once by hand, because a widget that is already visible sends no notification. It has to
    // come after the append, so that the new widget is counted, and before the handler is moved
    // from.
    follow(nullptr, nullptr);
    connectForInstanceLifetime<void(GtkWidget*, GParamSpec*)>(widget, "notify::visible", std::move(follow));
}

// The label expands, so formRow() adds no spacer beside it, and sits at the end of the room it
// gets.
GtkWidget* valueLabel(std::string const& text, ValueStyle const& style)
{
    GtkWidget* label = screenLabel(text, { .size = style.size, .color = style.color, .mono = style.mono });
    // This places the text as a block inside the label; the justification below lines up wrapped
    // lines with one another. Both are needed for a value of several lines to end at one edge.
    gtk_label_set_xalign(GTK_LABEL(label), 1);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_RIGHT);
    gtk_widget_set_halign(label, GTK_ALIGN_END);
    gtk_widget_set_hexpand(label, TRUE);
    if (style.singleLine) {
        gtk_label_set_wrap(GTK_LABEL(label), FALSE);
        // Cutting the middle keeps both the start and the end of the value readable.
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
        gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
        // It asks for at most 56 characters, so the row's title keeps its whole width.
        gtk_label_set_max_width_chars(GTK_LABEL(label), 56);
        // Shortened text shows whole on hover.
        gtk_widget_set_tooltip_text(label, text.c_str());
    }
    if (style.selectable) {
        gtk_label_set_selectable(GTK_LABEL(label), TRUE);
        // Selectable by mouse, but not a stop of the Tab key.
        gtk_widget_set_can_focus(label, FALSE);
    }
    return label;
}

// The smaller size comes from rules under .vantrel-form, so outside a form the button has the
// theme's usual height.
GtkWidget* formButton(std::string const& label)
{
    installSettingsStyle();
    GtkWidget* button = styledButton(label, { .kind = ButtonStyle::Kind::secondary });
    setAccessibleLabel(button, label);
    return button;
}

// Call this before passing the field to formRow(), which looks at hexpand to decide whether the
// row needs a spacer. Returning the field lets the call stand right in the list of suffixes.
GtkWidget* fieldInRow(GtkWidget* field)
{
    gtk_widget_set_hexpand(field, TRUE);
    gtk_widget_set_halign(field, GTK_ALIGN_FILL);
    gtk_widget_set_valign(field, GTK_ALIGN_CENTER);
    return field;
}

// The field must be of a type that has an "activate" signal, as a GtkEntry does. Going through the
// button keeps a single path for the action, so Return runs whatever a click would.
void pressOnActivate(GtkWidget* field, GtkWidget* button)
{
    // The two sit in one row of one pane and go together.
    connectForInstanceLifetime<void(GtkWidget*)>(field, "activate", [button](GtkWidget*) {
        // An insensitive button means that its action is not available at the moment, and then
        // Return does nothing.
        if (gtk_widget_is_sensitive(button))
            gtk_widget_activate(button);
    });
}

} // namespace vantrel
