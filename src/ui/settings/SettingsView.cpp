#include "ui/settings/SettingsView.h"

#include "ui/settings/AISettings.h"
#include "ui/settings/AboutSettings.h"
#include "ui/settings/EngineSettings.h"
#include "ui/settings/GeneralSettings.h"
#include "ui/settings/WebForm.h"
#include "ui/WindowKeys.h"

#include "core/runtime/Signal.h"

#include <adwaita.h>

#include <algorithm>

namespace vantrel {

namespace SettingsView {

namespace {

constexpr int paneWidth = 640;
// A pane taller than this scrolls, so that the window fits a laptop's screen.
constexpr int maximumPaneHeight = 720;

} // namespace

GtkWidget* makePane(SettingsPane pane, AppModel& model)
{
    switch (pane) {
    case SettingsPane::general: return GeneralSettings::create(model);
    case SettingsPane::engine: return EngineSettings::create(model);
    case SettingsPane::ai: return AISettings::create(model);
    case SettingsPane::about: return AboutSettings::create(model);
    }
    return nullptr;
}

GtkWidget* create(AppModel& model)
{
    installSettingsStyle();
    GtkWidget* stack = adw_view_stack_new();
    // Each tab is as tall as its own pane, and the window follows it from tab to tab.
    adw_view_stack_set_vhomogeneous(ADW_VIEW_STACK(stack), FALSE);
    gtk_widget_set_size_request(stack, paneWidth, 460);
    for (auto const& tab : settingsTabs) {
        GtkWidget* scroller = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
        gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), maximumPaneHeight);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), makePane(tab.pane, model));
        AdwViewStackPage* page = adw_view_stack_add_titled(ADW_VIEW_STACK(stack), scroller, tab.name, tab.title);
        adw_view_stack_page_set_icon_name(page, tab.iconName);
    }

    GtkWidget* switcher = adw_view_switcher_new();
    adw_view_switcher_set_policy(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_SWITCHER_POLICY_NARROW);
    adw_view_switcher_set_stack(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_STACK(stack));
    GtkWidget* header = adw_header_bar_new();
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), switcher);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // A scroller asks its pane for the pane's height without telling it the width it will have,
    // so wrapped hints would come out a line or two short: each pane is measured at the window's
    // width once the fonts and styles are in place, and its scroller asks for that much.
    connectForInstanceLifetime<void(GtkWidget*)>(column, "realize", [stack](GtkWidget*) {
        for (GtkWidget* scroller = gtk_widget_get_first_child(stack); scroller; scroller = gtk_widget_get_next_sibling(scroller)) {
            if (!GTK_IS_SCROLLED_WINDOW(scroller))
                continue;
            int height = 0;
            gtk_widget_measure(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller)), GTK_ORIENTATION_VERTICAL,
                paneWidth, nullptr, &height, nullptr, nullptr);
            gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), std::min(height, maximumPaneHeight));
        }
    });
    gtk_widget_add_css_class(column, "vantrel-settings");
    gtk_box_append(GTK_BOX(column), header);
    gtk_box_append(GTK_BOX(column), stack);
    g_object_set_data(G_OBJECT(column), "vantrel-settings-stack", stack);
    return column;
}

GtkWidget* stack(GtkWidget* view)
{
    return GTK_WIDGET(g_object_get_data(G_OBJECT(view), "vantrel-settings-stack"));
}

GtkWindow* makeWindow(GtkApplication* application, AppModel& model)
{
    GtkWidget* view = create(model);
    GtkWidget* window = adw_window_new();
    adw_window_set_content(ADW_WINDOW(window), view);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_hide_on_close(GTK_WINDOW(window), TRUE);
    gtk_window_set_application(GTK_WINDOW(window), application);
    closeWithEscapeAndCtrlW(GTK_WINDOW(window));
    gtk_widget_add_css_class(window, "vantrel-settings");
    // Like a settings window on any desktop, it is named after the tab it shows.
    auto followTab = +[](AdwViewStack* stack, GParamSpec*, gpointer window) {
        if (GtkWidget* child = adw_view_stack_get_visible_child(stack))
            gtk_window_set_title(GTK_WINDOW(window), adw_view_stack_page_get_title(adw_view_stack_get_page(stack, child)));
    };
    GtkWidget* tabs = stack(view);
    g_signal_connect_object(tabs, "notify::visible-child", G_CALLBACK(followTab), window, GConnectFlags(0));
    followTab(ADW_VIEW_STACK(tabs), nullptr, window);
    return GTK_WINDOW(window);
}

} // namespace SettingsView

} // namespace vantrel
