#pragma once

#include <gtk/gtk.h>

namespace vantrel {

class AppModel;

// The one main window, "Vantrel Studio" at 1320 × 860, never smaller than 880 × 560, showing
// `content` (the root view) inside the window chrome, with the hidden menu bar of `menu`. Closing
// it quits the application, whatever other windows are open.
GtkWindow* buildMainWindow(GtkApplication* application, GtkWidget* content, AppModel& model, GMenuModel* menu);

} // namespace vantrel
