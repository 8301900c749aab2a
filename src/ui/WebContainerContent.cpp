#include "ui/WebContainerContent.h"

#include "web/WebContainer.h"

namespace vantrel {

RootView::WebContent makeWebContainerContent(AppModel& model, std::filesystem::path const& webRoot)
{
    auto container = std::make_shared<WebContainer>(model, webRoot);
    return { container->widget(), container };
}

} // namespace vantrel
