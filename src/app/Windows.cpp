#include "app/Windows.h"

#include "app/MenuBar.h"
#include "core/platform/Preferences.h"
#include "core/runtime/Signal.h"
#include "ui/AppIcon.h"
#include "ui/theme/Theme.h"
#include "web/WindowChrome.h"

#include <adwaita.h>

#include <cmath>
#include <optional>
#include <string_view>

namespace vantrel {

namespace {

constexpr int defaultWidth = 1320;
constexpr int defaultHeight = 860;
constexpr int minimumWidth = 880;
constexpr int minimumHeight = 560;
// Larger than any screen; a stored size beyond it was edited by hand.
constexpr int largestSide = 16384;

// A stored side, when it is a whole number of pixels the window can have.
std::optional<int> storedSide(std::string_view key, int minimum)
{
    auto value = Preferences::shared().number(key);
    if (!value || *value != std::floor(*value) || *value < minimum || *value > largestSide)
        return std::nullopt;
    return int(*value);
}

} // namespace

void restoreMainWindowSize(GtkWindow* window)
{
    auto width = storedSide(PreferenceKey::windowWidth, minimumWidth);
    auto height = storedSide(PreferenceKey::windowHeight, minimumHeight);
    // Both sides or neither: half of a stored size is no size the person chose.
    if (width && height)
        gtk_window_set_default_size(window, *width, *height);
    else
        gtk_window_set_default_size(window, defaultWidth, defaultHeight);
    if (Preferences::shared().boolean(PreferenceKey::windowMaximized).value_or(false))
        gtk_window_maximize(window);
}

void saveMainWindowSize(GtkWindow* window)
{
    // The default size follows the window's own size while it is neither maximised nor full
    // screen, so it is the size to come back to.
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    auto& preferences = Preferences::shared();
    if (width >= minimumWidth && height >= minimumHeight) {
        preferences.setNumber(PreferenceKey::windowWidth, width);
        preferences.setNumber(PreferenceKey::windowHeight, height);
    }
    preferences.setBoolean(PreferenceKey::windowMaximized, gtk_window_is_maximized(window));
}

GtkWindow* buildMainWindow(GtkApplication* application, GtkWidget* content, GMenuModel* menu)
{
    // The application window brings no title bar of its own: the content reaches to the top edge
    // and the window chrome decides what shows there.
    GtkWidget* window = adw_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Vantrel Studio");
    gtk_window_set_icon_name(GTK_WINDOW(window), appIconName);
    restoreMainWindowSize(GTK_WINDOW(window));

    GtkWidget* slot = adw_bin_new();
    gtk_widget_set_size_request(slot, minimumWidth, minimumHeight);
    adw_bin_set_child(ADW_BIN(slot), content);
    // The chrome's look is in the theme's style sheet.
    Theme::install();
    applyWindowChrome(GTK_WINDOW(window), slot);
    if (menu)
        installMenuBar(GTK_WINDOW(window), menu);

    connectForInstanceLifetime<gboolean(GtkWindow*)>(window, "close-request", [application](GtkWindow* window) -> gboolean {
        saveMainWindowSize(window);
        g_application_quit(G_APPLICATION(application));
        return GDK_EVENT_PROPAGATE;
    });
    return GTK_WINDOW(window);
}

} // namespace vantrel
