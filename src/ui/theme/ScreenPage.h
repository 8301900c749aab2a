#pragma once

#include <gtk/gtk.h>

namespace vantrel {

// A full-window page in the web app's look: the `background` colour under everything, and
// `content` 52 px from the top, 24 px from the bottom and 16 px from the sides, centred. Content
// shorter than the window sits in its middle; longer content scrolls vertically. Text inside takes
// the page's style (Geist 14 px, `textPrimary`) unless it sets its own.
GtkWidget* screenPage(GtkWidget* content);

// Scrolls `page` (made by screenPage) as little as needed to bring `widget` inside it wholly, once the
// layout that a change has just asked for is done: a form that grows below the fold keeps its
// button in view.
void screenPageScrollIntoView(GtkWidget* page, GtkWidget* widget);

} // namespace vantrel
