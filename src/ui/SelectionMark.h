#pragma once

#include <gtk/gtk.h>

namespace vantrel {

// The round mark at the end of a mode card: a filled accent circle with a check when selected, an
// outlined circle otherwise. Decorative; the card carries the selected state for assistive
// technology.
GtkWidget* selectionMark();
void setSelectionMarkSelected(GtkWidget* mark, bool selected);
bool selectionMarkIsSelected(GtkWidget* mark);

} // namespace vantrel
