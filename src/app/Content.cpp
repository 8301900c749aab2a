#include "app/Content.h"

#include "core/app/AppModel.h"

#include <adwaita.h>

namespace vantrel {

// A placeholder until the root view is built.
GtkWidget* makeMainContent(AppModel&)
{
    GtkWidget* page = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(page), "Vantrel Studio");
    return page;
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
