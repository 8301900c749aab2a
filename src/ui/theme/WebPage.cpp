#include "ui/theme/WebPage.h"

#include "ui/theme/Theme.h"

namespace vantrel {

GtkWidget* webPage(GtkWidget* content)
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
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(page), column);
    gtk_widget_add_css_class(page, "vantrel-page");
    gtk_widget_set_hexpand(page, TRUE);
    gtk_widget_set_vexpand(page, TRUE);
    return page;
}

} // namespace vantrel
