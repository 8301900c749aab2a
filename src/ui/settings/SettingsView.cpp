/*
 * Builds the content of the settings window: a column with a header bar over a view stack that has
 * one scrolling page per entry of settingsTabs. create() fills the pages through makePane() and
 * leaves the stack on the column as object data. stack() reads it back from there, and
 * dressWindow() uses it to keep the window's title in step with the visible tab, so both expect
 * the widget that create() returned.
 */
#include "ui/settings/SettingsView.h"

#include "ui/settings/AISettings.h"
#include "ui/settings/AboutSettings.h"
#include "ui/settings/EngineSettings.h"
#include "ui/settings/GeneralSettings.h"
#include "ui/settings/WebForm.h"

#include <adwaita.h>

namespace vantrel {

namespace SettingsView {

GtkWidget* makePane(SettingsPane pane, AppModel& model)
{
    switch (pane) {
    case SettingsPane::general: return GeneralSettings::create(model);
    case SettingsPane::engine: return EngineSettings::create(model);
    case SettingsPane::ai: return AISettings::create(model);
    case SettingsPane::about: return AboutSettings::create(model);
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn about a pane without a case.
    return nullptr;
}

GtkWidget* create(AppModel& model)
{
    installSettingsStyle();
    GtkWidget* stack = adw_view_stack_new();
    // Each tab is as tall as its own pane, and the window follows it from tab to tab.
    adw_view_stack_set_vhomogeneous(ADW_VIEW_STACK(stack), FALSE);
    gtk_widget_set_size_request(stack, 640, 460);
    for (auto const& tab : settingsTabs) {
        GtkWidget* scroller = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        // The scroller asks for its pane's natural height and scrolls only beyond 720 px: a pane
        // of 600 px asks for 600, one of 900 px for 720.
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
        gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 720);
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
    gtk_widget_add_css_class(column, "vantrel-settings");
    gtk_box_append(GTK_BOX(column), header);
    gtk_box_append(GTK_BOX(column), stack);
    // Stored without a destroy function, because the column already owns the stack as its child.
    g_object_set_data(G_OBJECT(column), "vantrel-settings-stack", stack);
    return column;
}

GtkWidget* stack(GtkWidget* view)
{
    return GTK_WIDGET(g_object_get_data(G_OBJECT(view), "vantrel-settings-stack"));
}

void dressWindow(GtkWindow* window, GtkWidget* view)
{
    gtk_widget_add_css_class(GTK_WIDGET(window), "vantrel-settings");
    // Like a settings window on any desktop, it is named after the tab it shows.
    auto followTab = +[](AdwViewStack* stack, GParamSpec*, gpointer window) {
        if (GtkWidget* child = adw_view_stack_get_visible_child(stack))
            gtk_window_set_title(GTK_WINDOW(window), adw_view_stack_page_get_title(adw_view_stack_get_page(stack, child)));
    };
    GtkWidget* tabs = stack(view);
    // Tied to the window as well as to the stack, so the handler never runs with a finalized
    // window.
    g_signal_connect_object(tabs, "notify::visible-child", G_CALLBACK(followTab), window, GConnectFlags(0));
    // The signal reports later changes only, so the first title is set by a direct call.
    followTab(ADW_VIEW_STACK(tabs), nullptr, window);
}

} // namespace SettingsView

} // namespace vantrel
