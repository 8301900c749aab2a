#include "app/Content.h"

#include "core/app/AppModel.h"
#include "ui/RootView.h"

namespace vantrel {

GtkWidget* makeMainContent(AppModel& model)
{
    // The settings window opens through the application's own action, like its menu item.
    return RootView::create(model, RootView::defaultEnvironment([] {
        if (AppHost* host = AppModel::host())
            host->activateAction("app.preferences");
    }));
}

} // namespace vantrel
