#pragma once

#include <gtk/gtk.h>

namespace vantrel {

// The one main window, "Vantrel Studio" at the size it had when it was last closed (1320 × 860 the
// first time), maximised if it was, never smaller than 880 × 560, showing
// `content` (the root view) inside the window chrome, with the hidden menu bar of `menu`. Closing
// it quits the application, whatever other windows are open.
GtkWindow* buildMainWindow(GtkApplication* application, GtkWidget* content, GMenuModel* menu);

// Keeps the main window's size and maximised state in the preferences, for the next launch. The
// window saves it when it is closed; quitting by other means saves it too.
void saveMainWindowSize(GtkWindow* window);
void restoreMainWindowSize(GtkWindow* window);

} // namespace vantrel
