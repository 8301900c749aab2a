/*
 * Supplies the labels, boxes and window behaviour that the native screens are put together from.
 * Every label made here passes through styledLabel(), which loads the theme before it applies
 * fonts and colours. makeDefaultButton() and presentScreen() only connect handlers when called;
 * the work happens at each map, because a widget still being built has no window to ask for. What
 * they change then, the default widget and the focus, belongs to the window and is shared by all
 * its content.
 */
#include "ui/ScreenParts.h"

#include "core/runtime/Signal.h"
#include "ui/theme/VantrelLogo.h"

namespace vantrel {

void installScreenStyle()
{
    Theme::install();
}

GtkWidget* brandHeader()
{
    GtkWidget* header = row(10, { vantrelLogo(26), screenLabel("Vantrel", { .size = 15, .weight = FontWeight::semibold }) });
    gtk_widget_set_halign(header, GTK_ALIGN_START);
    return header;
}

namespace {

// Takes a finished GtkLabel rather than a text, so that alertLabel() can pass one created with its
// own role. Returns the same widget.
GtkWidget* styledLabel(GtkWidget* label, TextStyle const& style)
{
    installScreenStyle();
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    // A word longer than the line, such as a file path, may break inside itself; otherwise it
    // would force the label's minimum width up to its own.
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // xalign places the text within the label's width, while justify only lines up wrapped lines
    // with each other, so both are set.
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
    gtk_widget_set_halign(label, GTK_ALIGN_FILL);
    // The monospaced branch takes the size alone: a style's weight and letterSpacing have no
    // effect when `mono` is set.
    if (style.mono)
        useMonoFont(label, style.size);
    else
        useSansFont(label, style.size, style.weight, style.letterSpacing);
    if (style.color)
        Theme::useTextColor(label, *style.color);
    return label;
}

} // namespace

GtkWidget* screenLabel(std::string const& text, TextStyle const& style)
{
    return styledLabel(gtk_label_new(text.c_str()), style);
}

GtkWidget* alertLabel(TextStyle const& style)
{
    // The role is fixed when the widget is made.
    return styledLabel(GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr)), style);
}

GtkWidget* selectableLabel(std::string const& text, TextStyle const& style)
{
    GtkWidget* label = screenLabel(text, style);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    // Not focusable would keep Tab from leaving the widget before it; out of the chain is what is
    // meant, and the mouse can still select.
    gtk_widget_set_can_focus(label, FALSE);
    return label;
}

GtkWidget* decorativeIcon(char const* iconName, int pixelSize)
{
    return GTK_WIDGET(g_object_new(GTK_TYPE_IMAGE, "icon-name", iconName, "pixel-size", pixelSize,
        "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
}

GtkWidget* titleLabel(std::string const& text)
{
    return screenLabel(text, { .size = 22, .weight = FontWeight::semibold, .letterSpacing = -0.4 });
}

GtkWidget* bodyLabel(std::string const& text)
{
    return screenLabel(text, { .size = 14, .color = ThemeColor::textSecondary });
}

GtkWidget* column(int spacing, std::initializer_list<GtkWidget*> children)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
    for (GtkWidget* child : children)
        gtk_box_append(GTK_BOX(box), child);
    return box;
}

GtkWidget* row(int spacing, std::initializer_list<GtkWidget*> children)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing);
    for (GtkWidget* child : children) {
        // Overrides any vertical alignment the child already had. A caller that wants another one
        // must set it after row() returns.
        gtk_widget_set_valign(child, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(box), child);
    }
    return box;
}

void append(GtkWidget* box, GtkWidget* child)
{
    gtk_box_append(GTK_BOX(box), child);
}

void setAccessibleLabel(GtkWidget* widget, std::string const& label)
{
    // The -1 ends the variadic property list and must stay last.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

void makeDefaultButton(GtkWidget* button)
{
    connectForInstanceLifetime<void(GtkWidget*)>(button, "map", [](GtkWidget* widget) {
        if (auto* window = GTK_WINDOW(gtk_widget_get_root(widget)))
            gtk_window_set_default_widget(window, widget);
    });
    connectForInstanceLifetime<void(GtkWidget*)>(button, "unmap", [](GtkWidget* widget) {
        auto* window = GTK_WINDOW(gtk_widget_get_root(widget));
        // Clears the default only while it is still this button, so one that another widget has
        // since claimed survives this unmap.
        if (window && gtk_window_get_default_widget(window) == widget)
            gtk_window_set_default_widget(window, nullptr);
    });
}

void presentScreen(GtkWidget* page, std::string const& name)
{
    setAccessibleLabel(page, name);
    // The page itself is no stop: the focus goes to the screen's first control, and a screen
    // without controls leaves the focus with nobody rather than with an empty pane.
    gtk_widget_set_focusable(page, FALSE);
    connectForInstanceLifetime<void(GtkWidget*)>(page, "map", [](GtkWidget* widget) {
        auto* window = GTK_WINDOW(gtk_widget_get_root(widget));
        GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
        // Focus already inside the page is kept when the page maps again; no focus at all counts
        // as outside. Moving forward from the page then lands on its first focusable control.
        if (window && !(focus && gtk_widget_is_ancestor(focus, widget)))
            gtk_widget_child_focus(widget, GTK_DIR_TAB_FORWARD);
    });
}

} // namespace vantrel
