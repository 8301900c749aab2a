#include "app/Windows.h"

#include "app/Content.h"
#include "app/MenuBar.h"
#include "core/runtime/Signal.h"
#include "ui/AppIcon.h"
#include "ui/settings/SettingsView.h"
#include "ui/theme/Theme.h"
#include "web/WindowChrome.h"

#include <adwaita.h>

namespace vantrel {

GtkWindow* buildMainWindow(GtkApplication* application, GtkWidget* content, GMenuModel* menu)
{
    // The application window brings no title bar of its own: the content reaches to the top edge
    // and the window chrome decides what shows there.
    GtkWidget* window = adw_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Vantrel Studio");
    gtk_window_set_icon_name(GTK_WINDOW(window), appIconName);
    gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);

    GtkWidget* slot = adw_bin_new();
    gtk_widget_set_size_request(slot, 880, 560);
    adw_bin_set_child(ADW_BIN(slot), content);
    // The chrome's look is in the theme's style sheet.
    Theme::install();
    applyWindowChrome(GTK_WINDOW(window), slot);
    if (menu)
        installMenuBar(GTK_WINDOW(window), menu);

    connectForInstanceLifetime<gboolean(GtkWindow*)>(window, "close-request", [application](GtkWindow*) -> gboolean {
        g_application_quit(G_APPLICATION(application));
        return GDK_EVENT_PROPAGATE;
    });
    return GTK_WINDOW(window);
}

GtkWindow* buildSettingsWindow(GtkApplication* application, AppModel& model)
{
    GtkWidget* view = SettingsView::create(model);
    GtkWidget* window = adw_window_new();
    adw_window_set_content(ADW_WINDOW(window), view);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_hide_on_close(GTK_WINDOW(window), TRUE);
    gtk_window_set_application(GTK_WINDOW(window), application);
    SettingsView::dressWindow(GTK_WINDOW(window), view);
    return GTK_WINDOW(window);
}

} // namespace vantrel
