#pragma once

#include <gtk/gtk.h>

#include <string>

namespace vantrel {

// The About text under the name: what the app is, then the libraries the updater rests on.
std::string aboutCredits();

// The About window: the name, the icon, the version with its build, the website and the credits.
// It opens over `parent` (when given) and comes to the front; the caller does not own it.
GtkWindow* showAboutWindow(GtkWindow* parent);

} // namespace vantrel
