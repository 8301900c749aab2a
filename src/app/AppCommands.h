#pragma once

#include "core/runtime/GObjectPtr.h"
#include "core/runtime/TaskScope.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

class AppModel;
class Updater;

// The scripts the menu runs in the page.
namespace MenuScript {
// The web app's router goes to its root route.
inline constexpr char newChat[] = "history.pushState(null, '', '/'); window.dispatchEvent(new PopStateEvent('popstate', { state: null }));";
// The page's palette hook when it has one, else the key press that opens the palette; Control is the
// primary modifier here.
inline constexpr char commandPalette[] = "(function () {\n"
                                         "  var hooks = window.__VANTREL_HOOKS__;\n"
                                         "  if (hooks && typeof hooks.palette === 'function') { hooks.palette(); return; }\n"
                                         "  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true, bubbles: true, cancelable: true }));\n"
                                         "})();";
} // namespace MenuScript

// The app's commands: one action on the application per menu item, their accelerators, and the
// menu model that the main window's menu bar shows. The commands keep no state of their own: the
// mode items and "Restart Local Engine" follow the model's mode, "Check for Updates…" is enabled
// exactly when the updater is on. Main thread only; the actions live as long as this object.
class AppCommands {
public:
    struct Accelerator {
        char const* action; // a detailed action name, "app.mode::cloud"
        std::vector<char const*> keys;
    };

    // The accelerators in GTK's notation, Control standing for the primary modifier.
    static std::vector<Accelerator> const& accelerators();

    // `showAbout` opens the About window; the application already has "app.preferences" and
    // "app.quit", which the menu shows as well.
    AppCommands(GtkApplication* application, AppModel& model, Updater& updater, std::function<void()> showAbout);
    ~AppCommands();
    AppCommands(AppCommands const&) = delete;
    AppCommands& operator=(AppCommands const&) = delete;

    GMenuModel* menuBar() const { return G_MENU_MODEL(m_menuBar.get()); }

    // The product website as the bundle names it (VantrelWebsiteURL).
    static std::string websiteURL();

private:
    void addActions();
    void buildMenu();
    void modeChanged();
    void showEngineLog();
    void openWebsite();

    GtkApplication* m_application;
    AppModel& m_model;
    Updater& m_updater;
    std::function<void()> m_showAbout;
    GObjectPtr<GMenu> m_menuBar;
    std::vector<std::string> m_actionNames;
    std::shared_ptr<void> m_modeObserver;
    // Waits for the restarts the menu asked for; the model owns the restarts themselves.
    TaskScope m_tasks;
};

} // namespace vantrel
