#pragma once

#include <gtk/gtk.h>

namespace vantrel {

// Gives the main window its menu bar, hidden as in apps that draw their own title area: it shows
// while Alt is held, and stays after a lone tap of Alt or after F10 until a command runs (from its
// menus or by a shortcut), Escape, F10 or a click on the page; then the keyboard goes back where it
// was. F10 gives the bar the keyboard, and Down, Up or Return open the focused menu. Shown, it sits
// above the content and pushes it down inside the window's size, so it never covers the page's top
// bar or the window buttons and never makes the window taller. Call it after the window chrome is
// in place.
void installMenuBar(GtkWindow* window, GMenuModel* menu);

// The window's menu bar and whether it shows (for tests).
GtkWidget* menuBar(GtkWindow* window);
bool menuBarShown(GtkWindow* window);

} // namespace vantrel
