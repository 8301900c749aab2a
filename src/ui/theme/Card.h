#pragma once

#include <gtk/gtk.h>

#include <initializer_list>

namespace vantrel {

// The web app's card: exactly `width` wide (its height follows the content), a raised fill with a
// 1 px outline and 12 px corners, the content 28 px from every edge and stacked top to bottom
// 16 px apart. Children keep their own alignment: buttons keep their natural width at the leading
// edge, fields and labels that fill take the card's inner width. The card itself is centred where
// its parent has more room (halign centre).
GtkWidget* styledCard(int width, std::initializer_list<GtkWidget*> children = {});

// Adds `child` below the card's current content.
void cardAppend(GtkWidget* card, GtkWidget* child);

} // namespace vantrel
