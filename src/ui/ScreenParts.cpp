#include "ui/ScreenParts.h"

#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Signal.h"
#include "ui/theme/VantrelLogo.h"

namespace vantrel {

namespace {

// Rules for the parts of the screens the theme's controls do not cover: the mode cards, the
// disclosure button and the log area. Lengths include the 1 px outlines, as in the theme's sheet.
constexpr char screenStyleSheet[] = R"css(
button.vantrel-plain,
button.vantrel-plain:hover,
button.vantrel-plain:active,
button.vantrel-plain:checked {
  padding: 0;
  min-height: 0;
  min-width: 0;
  border: none;
  border-radius: 6px;
  background: none;
  box-shadow: none;
  outline-offset: 1px;
}
button.vantrel-plain:focus-visible {
  outline: 3px solid @vantrel_accentTint;
}

button.vantrel-mode-card {
  border-radius: 12px;
}
button.vantrel-mode-card > box {
  padding: 11px;
  border: 1px solid @vantrel_border;
  border-radius: 12px;
  background-color: @vantrel_raised;
}
button.vantrel-mode-card.selected > box {
  border-color: @vantrel_accent;
  background-color: alpha(@vantrel_accentTint, 0.45);
}
.vantrel-icon-tile {
  min-width: 30px;
  min-height: 30px;
  border-radius: 8px;
  background-color: @vantrel_fillMuted;
  color: @vantrel_textSecondary;
}
button.vantrel-mode-card.selected .vantrel-icon-tile {
  background-color: @vantrel_accentTint;
  color: @vantrel_accentInk;
}

image.vantrel-chevron {
  color: @vantrel_textSecondary;
  transition: -gtk-icon-transform 120ms ease-out;
  -gtk-icon-transform: none;
}
image.vantrel-chevron.open {
  -gtk-icon-transform: rotate(90deg);
}

.vantrel-log-area {
  padding: 9px;
  border: 1px solid @vantrel_border;
  border-radius: 8px;
  background-color: @vantrel_surface;
}
.vantrel-log-area scrolledwindow,
.vantrel-log-area viewport {
  background: none;
}
)css";

} // namespace

void installScreenStyle()
{
    static bool installed = false;
    if (installed)
        return;
    Theme::install();
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    installed = true;
    auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), screenStyleSheet, -1);
    // One step above the theme's sheet, so these rules win over its general ones.
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

GtkWidget* brandHeader()
{
    GtkWidget* header = row(10, { vantrelLogo(26), screenLabel("Vantrel", { .size = 15, .weight = FontWeight::semibold }) });
    gtk_widget_set_halign(header, GTK_ALIGN_START);
    return header;
}

GtkWidget* screenLabel(std::string const& text, TextStyle const& style)
{
    installScreenStyle();
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
    gtk_widget_set_halign(label, GTK_ALIGN_FILL);
    if (style.mono)
        useMonoFont(label, style.size);
    else
        useSansFont(label, style.size, style.weight, style.letterSpacing);
    if (style.color)
        Theme::useTextColor(label, *style.color);
    return label;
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
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

void makeDefaultButton(GtkWidget* button)
{
    connectForInstanceLifetime<void(GtkWidget*)>(button, "map", [](GtkWidget* widget) {
        if (auto* window = GTK_WINDOW(gtk_widget_get_root(widget))) {
            gtk_window_set_default_widget(window, widget);
            gtk_widget_grab_focus(widget);
        }
    });
    connectForInstanceLifetime<void(GtkWidget*)>(button, "unmap", [](GtkWidget* widget) {
        auto* window = GTK_WINDOW(gtk_widget_get_root(widget));
        if (window && gtk_window_get_default_widget(window) == widget)
            gtk_window_set_default_widget(window, nullptr);
    });
}

} // namespace vantrel
