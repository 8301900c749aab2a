/*
 * Adds the app's icon folder to the display's icon theme unless it is already searched, then sets
 * the default window icon.
 */
#include "ui/AppIcon.h"

#include "core/platform/BundleInfo.h"

#include <gtk/gtk.h>

namespace vantrel {

void registerAppIcon()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    // Normalised because the comparison below is textual: /opt/x/share/app gives
    // /opt/x/share/icons, with no ".." left.
    auto icons = (BundleInfo::resourcesDirectory() / ".." / ".." / "share" / "icons").lexically_normal();
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
    bool known = false;
    if (char** paths = gtk_icon_theme_get_search_path(theme)) {
        for (char** path = paths; *path && !known; ++path)
            known = icons == *path;
        g_strfreev(paths);
    }
    if (!known)
        gtk_icon_theme_add_search_path(theme, icons.c_str());
    gtk_window_set_default_icon_name(appIconName);
}

} // namespace vantrel
