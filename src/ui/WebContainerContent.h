#pragma once

#include "ui/RootView.h"

namespace vantrel {

// The web container for the root view: the web view, owned by its container for as long as the
// root view shows it.
RootView::WebContent makeWebContainerContent(AppModel& model, std::filesystem::path const& webRoot);

} // namespace vantrel
