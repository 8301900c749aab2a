/*
 * Finds a mode's glyph by trying icon theme names in order, and falls back to a drawing area
 * painted with cairo. Both drawings are laid out on a 16 by 16 grid that is scaled to the widget.
 */
#include "ui/ModeGlyph.h"

#include "ui/ScreenParts.h"

#include <cmath>

namespace vantrel {

namespace {

// The closing null ends the loop in modeGlyph(), so each list must keep it.
constexpr char const* localNames[] = { "computer-symbolic", "laptop-symbolic", nullptr };
constexpr char const* cloudNames[] = { "cloud-symbolic", "weather-overcast-symbolic", nullptr };

// A laptop: a screen above a wider base, in strokes of the text's colour.
void drawComputer(cairo_t* cr, double unit)
{
    cairo_rectangle(cr, 3.5 * unit, 3.5 * unit, 9 * unit, 6.5 * unit);
    // Moving starts a new subpath, so the base is not joined to the screen and one stroke paints
    // both.
    cairo_move_to(cr, 1.5 * unit, 12.5 * unit);
    cairo_line_to(cr, 14.5 * unit, 12.5 * unit);
    cairo_stroke(cr);
}

// A cloud: three arcs over a flat bottom.
void drawCloud(cairo_t* cr, double unit)
{
    cairo_new_sub_path(cr);
    // Angles run clockwise, as y grows downwards. This arc starts at its lowest point, y = 10 +
    // 2.5 = 12.5, and the last one ends at 9.6 + 2.9 = 12.5, so closing the path draws the level
    // bottom.
    cairo_arc(cr, 5 * unit, 10 * unit, 2.5 * unit, M_PI / 2, 3 * M_PI / 2);
    cairo_arc(cr, 8 * unit, 7 * unit, 3.2 * unit, M_PI, 1.85 * M_PI);
    cairo_arc(cr, 11.2 * unit, 9.6 * unit, 2.9 * unit, 1.5 * M_PI, M_PI / 2);
    cairo_close_path(cr);
    cairo_stroke(cr);
}

void drawGlyph(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer mode)
{
    GdkRGBA color;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(area)), &color);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_cairo_set_source_rgba(cr, &color);
    // The shorter side sets the scale: at 32 by 24 a unit is 1.5 pixels and the stroke 2.25.
    double unit = std::min(width, height) / 16.0;
    cairo_set_line_width(cr, 1.5 * unit);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (AppMode(GPOINTER_TO_INT(mode)) == AppMode::local)
        drawComputer(cr, unit);
    else
        drawCloud(cr, unit);
}

} // namespace

char const* const* modeGlyphNames(AppMode mode)
{
    return mode == AppMode::local ? localNames : cloudNames;
}

GtkWidget* modeGlyph(AppMode mode, int pixelSize)
{
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    for (char const* const* name = modeGlyphNames(mode); *name; ++name) {
        if (gtk_icon_theme_has_icon(theme, *name))
            return decorativeIcon(*name, pixelSize);
    }
    GtkWidget* drawn = GTK_WIDGET(g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(drawn), pixelSize);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(drawn), pixelSize);
    // The mode travels as a number inside the user-data pointer, so there is nothing to free and
    // no destroy function.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(drawn), drawGlyph, GINT_TO_POINTER(int(mode)), nullptr);
    gtk_widget_add_css_class(drawn, "vantrel-drawn-glyph");
    return drawn;
}

} // namespace vantrel
