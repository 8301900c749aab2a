#pragma once

#include <gtk/gtk.h>

#include <string>

namespace vantrel {

// A hint under a setting: 12 px, faint, wrapped onto as many lines as it needs, never cut.
GtkWidget* hint(std::string const& text);

} // namespace vantrel
