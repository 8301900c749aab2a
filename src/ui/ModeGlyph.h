#pragma once

#include "core/platform/AppMode.h"

#include <gtk/gtk.h>

namespace vantrel {

// The glyph of a mode on the onboarding cards: a computer for Local, a cloud for Cloud, from the
// icon theme when it has one, else drawn. It takes the colour of its CSS (currentColor), like a
// symbolic icon, and only decorates the card's title: assistive technology skips it.
GtkWidget* modeGlyph(AppMode mode, int pixelSize);

// The icon theme's names tried for a mode, in order.
char const* const* modeGlyphNames(AppMode mode);

} // namespace vantrel
