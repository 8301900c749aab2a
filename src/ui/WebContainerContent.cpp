#include "ui/WebContainerContent.h"

namespace vantrel {

// Stands in for the web container until the web view host is part of the build.
RootView::WebContent makeWebContainerContent(AppModel&, std::filesystem::path const&)
{
    return { gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), nullptr };
}

} // namespace vantrel
