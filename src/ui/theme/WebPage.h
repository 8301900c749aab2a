#pragma once

#include <gtk/gtk.h>

namespace vantrel {

// A full-window page in the web app's look: the `background` colour under everything, and
// `content` 52 px from the top, 24 px from the bottom and 16 px from the sides, centred. Content
// shorter than the window sits in its middle; longer content scrolls vertically. Text inside takes
// the page's style (Geist 14 px, `textPrimary`) unless it sets its own.
GtkWidget* webPage(GtkWidget* content);

} // namespace vantrel
