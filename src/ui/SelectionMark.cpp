/*
 * Draws a small round mark and keeps its one bit of state on the widget itself, as object data
 * under selectedKey. selectionMark() builds a drawing area whose draw function, drawMark, asks
 * selectionMarkIsSelected() at each drawing. setSelectionMarkSelected() therefore only has to
 * change the stored flag and queue a redraw; no struct is allocated for the mark.
 */
#include "ui/SelectionMark.h"

#include "ui/theme/Theme.h"

#include <cmath>

namespace vantrel {

namespace {

constexpr int markSize = 18;
constexpr char selectedKey[] = "vantrel-selected";

void setSource(cairo_t* cr, ThemeColor color)
{
    GdkRGBA rgba = Theme::color(color);
    gdk_cairo_set_source_rgba(cr, &rgba);
}

void drawMark(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer)
{
    double side = std::min(width, height);
    double centreX = width / 2.0;
    double centreY = height / 2.0;
    // The one pixel taken off keeps the edge inside the widget: at 18 by 18 the radius is 8 around
    // the centre (9, 9).
    double radius = side / 2.0 - 1;
    if (selectionMarkIsSelected(GTK_WIDGET(area))) {
        cairo_arc(cr, centreX, centreY, radius, 0, 2 * M_PI);
        setSource(cr, ThemeColor::accent);
        cairo_fill(cr);
        // The check is cut out of the disc, so it shows the card's own fill.
        double unit = side / 18.0;
        // The check is laid out on an 18-unit grid and scales with the side. At 18 pixels it runs
        // from (5.4, 9.2) down to (8, 11.8) and up to (12.8, 6.4).
        cairo_move_to(cr, centreX - 3.6 * unit, centreY + 0.2 * unit);
        cairo_line_to(cr, centreX - 1.0 * unit, centreY + 2.8 * unit);
        cairo_line_to(cr, centreX + 3.8 * unit, centreY - 2.6 * unit);
        cairo_set_line_width(cr, 1.9 * unit);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        setSource(cr, ThemeColor::raised);
        cairo_stroke(cr);
    } else {
        cairo_arc(cr, centreX, centreY, radius - 0.25, 0, 2 * M_PI);
        cairo_set_line_width(cr, 1.5);
        setSource(cr, ThemeColor::borderStrong);
        cairo_stroke(cr);
    }
}

} // namespace

GtkWidget* selectionMark()
{
    Theme::install();
    GtkWidget* mark = GTK_WIDGET(g_object_new(GTK_TYPE_DRAWING_AREA,
        "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(mark), markSize);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(mark), markSize);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(mark), drawMark, nullptr, nullptr);
    Theme::redrawOnAppearanceChange(mark);
    return mark;
}

void setSelectionMarkSelected(GtkWidget* mark, bool selected)
{
    // Setting the state it already has costs no redraw.
    if (selectionMarkIsSelected(mark) == selected)
        return;
    g_object_set_data(G_OBJECT(mark), selectedKey, GINT_TO_POINTER(selected ? 1 : 0));
    gtk_widget_queue_draw(mark);
}

bool selectionMarkIsSelected(GtkWidget* mark)
{
    // A mark that was never set has no data, which reads as null, then 0, so a new mark is
    // unselected.
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mark), selectedKey)) != 0;
}

} // namespace vantrel
