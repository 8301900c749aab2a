#pragma once

#include "ui/RootView.h"

namespace vantrel {

// The web container for the root view: the web view, owned by its container for as long as the
// root view shows it, in a stack that shows the page-stopped screen in its place when the page
// is given up.
RootView::WebContent makeWebContainerContent(AppModel& model, std::filesystem::path const& webRoot);

// The web view inside content made by makeWebContainerContent.
GtkWidget* webViewOf(GtkWidget* content);

} // namespace vantrel
