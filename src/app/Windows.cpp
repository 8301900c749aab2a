#include "app/Windows.h"

#include "app/Content.h"
#include "web/WindowChrome.h"

#include <adwaita.h>

namespace vantrel {

GtkWindow* buildMainWindow(GtkApplication* application, GtkWidget* content, AppModel& model)
{
    // The application window brings no title bar of its own: the content reaches to the top edge
    // and the window chrome decides what shows there.
    GtkWidget* window = adw_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Vantrel Studio");
    gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);

    GtkWidget* slot = adw_bin_new();
    gtk_widget_set_size_request(slot, 880, 560);
    adw_bin_set_child(ADW_BIN(slot), content);
    applyWindowChrome(GTK_WINDOW(window), slot, model);

    g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer application) -> gboolean {
        g_application_quit(G_APPLICATION(application));
        return GDK_EVENT_PROPAGATE;
    }), application);
    return GTK_WINDOW(window);
}

GtkWindow* buildSettingsWindow(GtkApplication* application, AppModel& model)
{
    GtkWidget* stack = adw_view_stack_new();
    // Each tab is as tall as its own pane, and the window follows it from tab to tab.
    adw_view_stack_set_vhomogeneous(ADW_VIEW_STACK(stack), FALSE);
    gtk_widget_set_size_request(stack, 640, 460);
    for (auto const& tab : settingsTabs) {
        GtkWidget* scroller = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
        gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 720);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), makeSettingsPane(tab, model));
        AdwViewStackPage* page = adw_view_stack_add_titled(ADW_VIEW_STACK(stack), scroller, tab.name, tab.title);
        adw_view_stack_page_set_icon_name(page, tab.iconName);
    }

    GtkWidget* switcher = adw_view_switcher_new();
    adw_view_switcher_set_policy(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_SWITCHER_POLICY_NARROW);
    adw_view_switcher_set_stack(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_STACK(stack));
    GtkWidget* header = adw_header_bar_new();
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), switcher);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), header);
    gtk_box_append(GTK_BOX(column), stack);

    GtkWidget* window = adw_window_new();
    adw_window_set_content(ADW_WINDOW(window), column);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_hide_on_close(GTK_WINDOW(window), TRUE);
    gtk_window_set_application(GTK_WINDOW(window), application);

    // Like a settings window on any desktop, it is named after the tab it shows.
    auto followTab = +[](AdwViewStack* stack, GParamSpec*, gpointer window) {
        if (GtkWidget* child = adw_view_stack_get_visible_child(stack))
            gtk_window_set_title(GTK_WINDOW(window), adw_view_stack_page_get_title(adw_view_stack_get_page(stack, child)));
    };
    g_signal_connect(stack, "notify::visible-child", G_CALLBACK(followTab), window);
    followTab(ADW_VIEW_STACK(stack), nullptr, window);
    return GTK_WINDOW(window);
}

} // namespace vantrel
