#include "ui/settings/SettingsView.h"

#include "ui/settings/AISettings.h"
#include "ui/settings/AboutSettings.h"
#include "ui/settings/EngineSettings.h"
#include "ui/settings/GeneralSettings.h"
#include "ui/settings/SettingsForm.h"
#include "ui/WindowKeys.h"

#include "core/runtime/Signal.h"

#include <adwaita.h>

#include <algorithm>

namespace vantrel {

namespace SettingsView {

namespace {

constexpr int paneWidth = 640;
// A pane taller than the screen allows scrolls; without a screen to ask, one of a laptop's.
constexpr int fallbackPaneHeight = 720;
// The window's own header and the desktop's panels take this much of the screen's height.
constexpr int screenReserve = 160;

// A scroller asks its pane for the pane's height without telling it the width it will have, so
// wrapped hints would come out a line or two short. The holder answers for its pane at the
// window's width, whatever the pane shows at the time.
void measureAtPaneWidth(GtkWidget* holder, GtkOrientation orientation, int forSize, int* minimum, int* natural, int* minimumBaseline,
    int* naturalBaseline)
{
    *minimumBaseline = -1;
    *naturalBaseline = -1;
    GtkWidget* pane = gtk_widget_get_first_child(holder);
    if (!pane) {
        *minimum = *natural = 0;
        return;
    }
    if (orientation == GTK_ORIENTATION_VERTICAL && forSize < 0)
        forSize = paneWidth;
    gtk_widget_measure(pane, orientation, forSize, minimum, natural, nullptr, nullptr);
}

void allocatePane(GtkWidget* holder, int width, int height, int baseline)
{
    if (GtkWidget* pane = gtk_widget_get_first_child(holder))
        gtk_widget_allocate(pane, width, height, baseline, nullptr);
}

GtkWidget* heldAtPaneWidth(GtkWidget* pane)
{
    GtkWidget* holder = adw_bin_new();
    gtk_widget_set_layout_manager(holder, gtk_custom_layout_new(nullptr, measureAtPaneWidth, allocatePane));
    adw_bin_set_child(ADW_BIN(holder), pane);
    return holder;
}

// The tallest a pane may be on the screen that shows the window.
int tallestPane(GtkWidget* widget)
{
    GtkNative* native = gtk_widget_get_native(widget);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_surface(gtk_widget_get_display(widget), surface) : nullptr;
    if (!monitor)
        return fallbackPaneHeight;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    return std::max(fallbackPaneHeight, area.height - screenReserve);
}

} // namespace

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
    gtk_widget_set_size_request(stack, paneWidth, 460);
    for (auto const& tab : settingsTabs) {
        GtkWidget* scroller = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
        gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), fallbackPaneHeight);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), heldAtPaneWidth(makePane(tab.pane, model)));
        AdwViewStackPage* page = adw_view_stack_add_titled(ADW_VIEW_STACK(stack), scroller, tab.name, tab.title);
        adw_view_stack_page_set_icon_name(page, tab.iconName);
    }

    GtkWidget* switcher = adw_view_switcher_new();
    adw_view_switcher_set_policy(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_SWITCHER_POLICY_NARROW);
    adw_view_switcher_set_stack(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_STACK(stack));
    GtkWidget* header = adw_header_bar_new();
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), switcher);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Each tab is as tall as its pane, up to what the screen allows.
    connectForInstanceLifetime<void(GtkWidget*)>(column, "realize", [stack](GtkWidget* column) {
        int tallest = tallestPane(column);
        for (GtkWidget* scroller = gtk_widget_get_first_child(stack); scroller; scroller = gtk_widget_get_next_sibling(scroller)) {
            if (GTK_IS_SCROLLED_WINDOW(scroller))
                gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), tallest);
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
