#pragma once

#include <gtk/gtk.h>

namespace vantrel {

// The brand mark, `size` px square: an accent tile with the white letter shape and dot, drawn at
// any size and redrawn when the appearance changes. Like a button it keeps its size at the leading
// edge where a parent would stretch it (set another halign to move it). Decorative: it is left out of the
// accessibility tree, since the brand name is always written beside it.
GtkWidget* vantrelLogo(int size);

} // namespace vantrel
