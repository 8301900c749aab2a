/*
 * Builds a GTK drawing area and paints it with cairo on request. vantrelLogo sets up the widget,
 * and GTK later calls drawLogo with the size it really allotted, so all lengths follow from that
 * size and not from the one asked for. Nothing is kept between draws and the accent colour is
 * looked up each time, which is why a queued redraw is enough to follow the appearance.
 */
#include "ui/theme/VantrelLogo.h"

#include "ui/theme/Theme.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

// Only adds the outline to the path; the caller fills it. cairo joins each arc to the next with a
// straight line, so the four corners alone give the sides.
void roundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void drawLogo(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer)
{
    double side = std::min(width, height);
    double left = (width - side) / 2;
    double top = (height - side) / 2;

    GdkRGBA accent = Theme::color(ThemeColor::accent);
    gdk_cairo_set_source_rgba(cr, &accent);
    // On a 26 px tile the radius is 8 and the mark's canvas 16, which leaves 5 px on every side.
    roundedRectangle(cr, left, top, side, side, side * 8 / 26);
    cairo_fill(cr);

    // The mark is drawn on a 24-unit grid centred on the tile, y growing downwards.
    double canvas = side * 16 / 26;
    // The shift is in tile pixels, so it has to come before the scale that switches to grid units.
    cairo_translate(cr, left + (side - canvas) / 2, top + (side - canvas) / 2);
    cairo_scale(cr, canvas / 24, canvas / 24);
    cairo_set_source_rgb(cr, 1, 1, 1);

    cairo_move_to(cr, 7, 5);
    cairo_line_to(cr, 11.5, 5);
    // Centre (11.5, 12) with radius 7 runs from (11.5, 5) to (11.5, 19), exactly where the two
    // straight lines meet it.
    cairo_arc(cr, 11.5, 12, 7, -M_PI / 2, M_PI / 2);
    cairo_line_to(cr, 7, 19);
    cairo_close_path(cr);
    cairo_set_line_width(cr, 2.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr, 10);
    cairo_stroke(cr);

    cairo_new_sub_path(cr);
    cairo_arc(cr, 11.5, 12, 1.6, 0, 2 * M_PI);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

} // namespace

GtkWidget* vantrelLogo(int size)
{
    Theme::install();
    GtkWidget* logo = GTK_WIDGET(g_object_new(GTK_TYPE_DRAWING_AREA,
        "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(logo), size);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(logo), size);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(logo), drawLogo, nullptr, nullptr);
    gtk_widget_set_halign(logo, GTK_ALIGN_START);
    gtk_widget_set_valign(logo, GTK_ALIGN_CENTER);
    Theme::redrawOnAppearanceChange(logo);
    return logo;
}

} // namespace vantrel
