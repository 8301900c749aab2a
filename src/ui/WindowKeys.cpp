/*
 * Binds Escape and Ctrl+W to GTK's own window.close action, so both keys go through the window's
 * normal close request, as its close button does.
 */
#include "ui/WindowKeys.h"

#include <initializer_list>

namespace vantrel {

void closeWithEscapeAndCtrlW(GtkWindow* window)
{
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    for (char const* keys : { "Escape", "<Control>w" }) {
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
            gtk_shortcut_new(gtk_shortcut_trigger_parse_string(keys), gtk_named_action_new("window.close")));
    }
    gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);
}

} // namespace vantrel
