#include "app/Content.h"

#include "core/app/AppModel.h"
#include "ui/RootView.h"

#include <adwaita.h>

namespace vantrel {

GtkWidget* makeMainContent(AppModel& model)
{
    // The settings window opens through the application's own action, like its menu item.
    return RootView::create(model, RootView::defaultEnvironment([] {
        if (AppHost* host = AppModel::host())
            host->activateAction("app.preferences");
    }));
}

// Placeholders until the panes are built.
GtkWidget* makeSettingsPane(SettingsTab const& tab, AppModel&)
{
    GtkWidget* page = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(page), tab.title);
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), tab.iconName);
    return page;
}

} // namespace vantrel
