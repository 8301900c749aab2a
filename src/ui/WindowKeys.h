#pragma once

#include <gtk/gtk.h>

namespace vantrel {

// Escape and Ctrl+W close the window, as they close a preferences window or a dialog elsewhere on
// the desktop. They come after the window's content: a control that uses Escape itself (an open
// menu, a search) keeps it.
void closeWithEscapeAndCtrlW(GtkWindow* window);

} // namespace vantrel
