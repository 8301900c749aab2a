/*
 * Draws a status colour as a small box filled by a CSS class named after the colour. The colour is
 * also stored on the widget, because setStatusDotColor() must know which class to take off before
 * it adds the new one; class and stored value therefore change together.
 */
#include "ui/settings/StatusDot.h"

#include "ui/settings/SettingsForm.h"

#include <string>

namespace vantrel {

namespace {

constexpr char colorKey[] = "vantrel-dot-color";

std::string fillClass(ThemeColor color)
{
    return "vantrel-fill-" + std::string(Theme::name(color));
}

} // namespace

GtkWidget* statusDot(ThemeColor color)
{
    installSettingsStyle();
    GtkWidget* dot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(dot, "vantrel-status-dot");
    gtk_widget_set_size_request(dot, 8, 8);
    gtk_widget_set_halign(dot, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
    gtk_accessible_update_state(GTK_ACCESSIBLE(dot), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    // Stored plus one, since a null pointer means no data: colour 0 is kept as 1 and read back as
    // 0.
    g_object_set_data(G_OBJECT(dot), colorKey, GINT_TO_POINTER(int(color) + 1));
    gtk_widget_add_css_class(dot, fillClass(color).c_str());
    return dot;
}

void setStatusDotColor(GtkWidget* dot, ThemeColor color)
{
    ThemeColor previous = statusDotColor(dot);
    if (previous == color)
        return;
    gtk_widget_remove_css_class(dot, fillClass(previous).c_str());
    gtk_widget_add_css_class(dot, fillClass(color).c_str());
    g_object_set_data(G_OBJECT(dot), colorKey, GINT_TO_POINTER(int(color) + 1));
}

// Only for widgets made by statusDot(); without stored data the result would be -1, which is no
// colour.
ThemeColor statusDotColor(GtkWidget* dot)
{
    return ThemeColor(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dot), colorKey)) - 1);
}

ThemeColor themeColor(StatusColor color)
{
    switch (color) {
    case StatusColor::success: return ThemeColor::success;
    case StatusColor::warning: return ThemeColor::warning;
    case StatusColor::danger: return ThemeColor::danger;
    case StatusColor::textFaint: return ThemeColor::textFaint;
    }
    return ThemeColor::textFaint;
}

} // namespace vantrel
