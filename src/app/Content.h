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

// What the windows show: the main window the root view, the settings window one pane per tab. The
// application calls these once, when it builds each window, and takes the floating widget returned.
GtkWidget* makeMainContent(AppModel& model);
GtkWidget* makeSettingsPane(SettingsTab const& tab, AppModel& model);

} // namespace vantrel
