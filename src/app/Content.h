#pragma once

#include <gtk/gtk.h>

namespace vantrel {

class AppModel;

// What the main window shows: the root view. The application calls this once, when it builds the
// window, and takes the floating widget returned.
GtkWidget* makeMainContent(AppModel& model);

} // namespace vantrel
