#pragma once

#include <gtk/gtk.h>

namespace vantrel {

class AppModel;

// The one main window, "Vantrel Studio" at 1320 × 860, never smaller than 880 × 560, showing
// `content` (the root view) inside the window chrome, with the hidden menu bar of `menu`. Closing
// it quits the application, whatever other windows are open.
GtkWindow* buildMainWindow(GtkApplication* application, GtkWidget* content, GMenuModel* menu);

// The settings window: a window of its own, beside the main window rather than over it, with the
// panes in tabs. It hides when closed, so the application keeps one for the rest of the run.
GtkWindow* buildSettingsWindow(GtkApplication* application, AppModel& model);

} // namespace vantrel
