#pragma once

#include "core/settings/Summaries.h"
#include "ui/theme/Theme.h"

#include <gtk/gtk.h>

namespace vantrel {

// An 8 px circle in a palette colour, following the appearance. Decorative: the text beside it
// always says what the colour means.
GtkWidget* statusDot(ThemeColor color);
void setStatusDotColor(GtkWidget* dot, ThemeColor color);
// The colour the dot shows now.
ThemeColor statusDotColor(GtkWidget* dot);

// The palette colour of a status.
ThemeColor themeColor(StatusColor color);

} // namespace vantrel
