#pragma once

#include <gtk/gtk.h>

#include <string>

namespace vantrel {

// The web app's button look: a rounded 34 px (40 px large) button whose width follows its label,
// filled by kind, half transparent while insensitive.
struct ButtonStyle {
    enum class Kind { primary, secondary, ghost };
    Kind kind = Kind::primary;
    bool large = false;
};

// A plain GtkButton showing `label` in the style. It keeps its natural width where a parent would
// stretch it (halign start, valign centre); set GTK_ALIGN_FILL on it to stretch it on purpose.
GtkWidget* styledButton(std::string const& label, ButtonStyle style);

// Gives an existing button (any child) the style, replacing an earlier one.
void applyButtonStyle(GtkWidget* button, ButtonStyle style);

} // namespace vantrel
