#include "ui/theme/ScreenPage.h"

#include "core/runtime/GObjectPtr.h"
#include "ui/theme/Theme.h"

namespace vantrel {

GtkWidget* screenPage(GtkWidget* content)
{
    Theme::install();
    // The viewport gives its child at least its own height, so a column that may grow to that
    // height centres short content and lets long content run past it and scroll.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(column, "vantrel-page-content");
    gtk_widget_set_halign(content, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(content, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(content, TRUE);
    gtk_box_append(GTK_BOX(column), content);

    GtkWidget* page = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(page), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // A scroll bar that stays in sight whenever the content is taller than the window, so that a
    // small window shows there is more below.
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(page), FALSE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(page), column);
    gtk_widget_add_css_class(page, "vantrel-page");
    gtk_widget_set_hexpand(page, TRUE);
    gtk_widget_set_vexpand(page, TRUE);
    return page;
}

namespace {

struct ScrollRequest {
    GObjectPtr<GtkWidget> widget;
    int ticks = 0;
};

} // namespace

void screenPageScrollIntoView(GtkWidget* page, GtkWidget* widget)
{
    auto* request = new ScrollRequest { GObjectPtr<GtkWidget>::retain(widget) };
    // Tick callbacks run before the frame's layout, so the second tick sees the new one.
    gtk_widget_add_tick_callback(page, [](GtkWidget* page, GdkFrameClock*, gpointer data) -> gboolean {
        auto* request = static_cast<ScrollRequest*>(data);
        if (++request->ticks < 2)
            return G_SOURCE_CONTINUE;
        graphene_rect_t bounds;
        GtkWidget* widget = request->widget.get();
        if (gtk_widget_get_mapped(widget) && gtk_widget_compute_bounds(widget, page, &bounds)) {
            GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(page));
            // A little room below, so the widget does not sit on the window's edge.
            double visible = gtk_widget_get_height(page) - 16;
            double shift = 0;
            if (bounds.origin.y + bounds.size.height > visible)
                shift = bounds.origin.y + bounds.size.height - visible;
            if (bounds.origin.y - shift < 0)
                shift = bounds.origin.y;
            if (shift != 0)
                gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) + shift);
        }
        return G_SOURCE_REMOVE;
    }, request, [](gpointer data) { delete static_cast<ScrollRequest*>(data); });
}

} // namespace vantrel
