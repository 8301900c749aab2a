#pragma once

#include "ui/RootView.h"

namespace vantrel {

// The web container for the root view: the web view, owned by its container for as long as the
// root view shows it, in a stack that shows the page-stopped screen in its place when the page
// is given up.
RootView::WebContent makeWebContainerContent(AppModel& model, std::filesystem::path const& webRoot);

// Makes the first web container now, so that its page loads while the rest of the user interface
// is made; the root view takes it for its first web view if the web identity and the folder are
// still the same, and lets it go otherwise.
void loadWebContainerEarly(AppModel& model, std::filesystem::path const& webRoot);

// The web view inside content made by makeWebContainerContent.
GtkWidget* webViewOf(GtkWidget* content);

} // namespace vantrel
