#pragma once

#include <gtk/gtk.h>

#include <string>

namespace vantrel {

// A small read-only web view showing a release notes page: no scripts, no plug-ins, no storage
// shared with the app's page. Links it shows open in the default browser instead of inside it.
GtkWidget* makeReleaseNotesView(std::string const& url);

} // namespace vantrel
