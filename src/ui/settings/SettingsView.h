#pragma once

#include <gtk/gtk.h>

#include <array>

namespace vantrel {

class AppModel;

enum class SettingsPane { general, engine, ai, about };

// The tabs of the settings window, in their order.
struct SettingsTab {
    SettingsPane pane;
    char const* name;
    char const* title;
    char const* iconName;
};

inline constexpr std::array<SettingsTab, 4> settingsTabs = { {
    { SettingsPane::general, "general", "General", "emblem-system-symbolic" },
    { SettingsPane::engine, "engine", "Engine", "network-server-symbolic" },
    { SettingsPane::ai, "ai", "AI", "starred-symbolic" },
    { SettingsPane::about, "about", "About", "help-about-symbolic" },
} };

// The settings window's content: a header bar with the tab switcher over the panes, 640 px wide
// and at least 460 px tall, on the `surface` colour.
namespace SettingsView {

GtkWidget* create(AppModel& model);
// One pane's widget, as its tab shows it; the widget owns the pane.
GtkWidget* makePane(SettingsPane pane, AppModel& model);
// The view stack of the content, to choose a tab.
GtkWidget* stack(GtkWidget* view);
// The settings window: a window of its own, beside the main window rather than over it, with the
// panes in tabs, named after the tab it shows. It hides when closed (also by Escape or Ctrl+W), so
// the application keeps one for the rest of the run.
GtkWindow* makeWindow(GtkApplication* application, AppModel& model);

} // namespace SettingsView

} // namespace vantrel
