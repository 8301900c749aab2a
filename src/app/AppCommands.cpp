/*
 * Builds the application's menu bar and the actions behind it, and keeps both in step with the
 * model. Menu items and keyboard shortcuts refer to actions by name, so either way in reaches the
 * same handler, which calls the model, the updater or the web page. The constructor adds the
 * actions first, then the menu and the keys, and finally starts observing the mode. The mode
 * travels in a circle: choosing an item asks the model to switch, and the model's change comes
 * back through modeChanged to move the check mark.
 */
#include "app/AppCommands.h"

#include "core/app/AppModel.h"
#include "core/platform/BundleInfo.h"
#include "core/app/Updater.h"
#include "core/engine/LaunchPlan.h"
#include "core/runtime/Files.h"
#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Log.h"
#include "core/runtime/Signal.h"
#include "core/platform/Desktop.h"
#include "ui/services/DesktopNotice.h"

#include <glib.h>

namespace vantrel {

namespace {

// `run` is a plain function pointer, so the table's lambdas can capture nothing; the object and
// the model are handed to them at each activation.
struct Command {
    char const* name;
    void (*run)(AppCommands&, AppModel&);
};

// Expects an action already added under that name: the result goes straight into GLib calls that
// need a real action.
GSimpleAction* findAction(GtkApplication* application, char const* name)
{
    return G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(application), name));
}

// The model's reference to the page is weak, so a command chosen while there is no page does
// nothing.
void evaluate(AppModel& model, char const* script)
{
    if (auto page = model.webView.lock())
        page->evaluate(script);
}

// Gives the caller a new reference to release, unlike append(), which leaves nothing to free.
GMenuItem* item(char const* label, char const* detailedAction)
{
    return g_menu_item_new(label, detailedAction);
}

void append(GMenu* menu, char const* label, char const* detailedAction)
{
    g_menu_append(menu, label, detailedAction);
}

// A section of a menu: the groups the menu shows between separators.
GMenu* section(GMenu* menu)
{
    // The menu keeps the section; the pointer stays good as long as the menu does.
    g_autoptr(GMenu) part = g_menu_new();
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
    // Borrowed, not owned: callers fill the section after it has been attached and must not unref
    // it.
    return part;
}

// Takes over `menu`, a new one.
void submenu(GMenu* bar, char const* label, GMenu* menu)
{
    // The bar takes its own reference and this one is dropped on return, so callers build a menu
    // with g_menu_new() and never free it.
    auto owned = GObjectPtr<GMenu>::adopt(menu);
    g_menu_append_submenu(bar, label, G_MENU_MODEL(owned.get()));
}

} // namespace

std::vector<AppCommands::Accelerator> const& AppCommands::accelerators()
{
    static std::vector<Accelerator> const table = {
        { "app.new-chat", { "<Control>n" } },
        { "app.command-palette", { "<Control>k" } },
        { "app.toggle-sidebar", { "<Control>b" } },
        { "app.reload", { "<Control>r" } },
        { "app.restart-web-view", { "<Shift><Control>r" } },
        { "app.actual-size", { "<Control>0", "<Control>KP_0" } },
        { "app.zoom-in", { "<Control>equal", "<Control>plus", "<Control>KP_Add" } },
        { "app.zoom-out", { "<Control>minus", "<Control>KP_Subtract" } },
        { "app.mode::local", { "<Alt><Control>1" } },
        { "app.mode::cloud", { "<Alt><Control>2" } },
        { "app.preferences", { "<Control>comma" } },
        { "app.quit", { "<Control>q" } },
    };
    return table;
}

std::string AppCommands::websiteURL()
{
    return BundleInfo::string("VantrelWebsiteURL").value_or("");
}

AppCommands::AppCommands(GtkApplication* application, AppModel& model, Updater& updater, std::function<void()> showAbout)
    : m_application(application)
    , m_model(model)
    , m_updater(updater)
    , m_showAbout(std::move(showAbout))
    , m_menuBar(GObjectPtr<GMenu>::adopt(g_menu_new()))
{
    // Must come before modeChanged, which looks up "mode" and "restart-engine" by name.
    addActions();
    buildMenu();
    for (auto const& accelerator : accelerators()) {
        // GTK expects a list that ends in a null pointer, so the terminator goes on a copy and the
        // shared table stays as it is.
        std::vector<char const*> keys = accelerator.keys;
        keys.push_back(nullptr);
        gtk_application_set_accels_for_action(m_application, accelerator.action, keys.data());
    }
    m_modeObserver = m_model.mode.observe([this](AppMode) { modeChanged(); });
    // Called once by hand because addActions leaves "restart-engine" enabled whatever the mode;
    // this sets it for the mode the app starts in.
    modeChanged();
}

AppCommands::~AppCommands()
{
    // The handlers hold `this`, and the application may live on after this object, so the actions
    // must leave it here. The application itself must still exist at this point.
    for (auto const& name : m_actionNames)
        g_action_map_remove_action(G_ACTION_MAP(m_application), name.c_str());
}

void AppCommands::addActions()
{
    // Static because the activate handlers keep references to its entries long after this function
    // has returned.
    static Command const commands[] = {
        { "about", [](AppCommands& self, AppModel&) { if (self.m_showAbout) self.m_showAbout(); } },
        { "check-for-updates", [](AppCommands& self, AppModel&) { self.m_updater.checkForUpdates(); } },
        { "new-chat", [](AppCommands&, AppModel& model) { evaluate(model, MenuScript::newChat); } },
        { "command-palette", [](AppCommands&, AppModel& model) { evaluate(model, MenuScript::commandPalette); } },
        { "toggle-sidebar", [](AppCommands&, AppModel& model) { model.dispatchShortcut("b"); } },
        { "reload", [](AppCommands&, AppModel& model) {
             if (auto page = model.webView.lock())
                 page->reload();
         } },
        { "restart-web-view", [](AppCommands&, AppModel& model) { model.incrementWebGeneration(); } },
        { "actual-size", [](AppCommands&, AppModel& model) { model.setZoom(1.0); } },
        { "zoom-in", [](AppCommands&, AppModel& model) { model.zoomIn(); } },
        { "zoom-out", [](AppCommands&, AppModel& model) { model.zoomOut(); } },
        // The model owns the restart; the root view shows how it goes.
        { "restart-engine", [](AppCommands& self, AppModel& model) { self.m_tasks.spawn(model.restartEngine()); } },
        { "engine-settings", [](AppCommands&, AppModel& model) { model.openSettings(); } },
        { "install-command-line-tool", [](AppCommands&, AppModel& model) {
             if (model.installCommandLineToolAction)
                 model.installCommandLineToolAction();
         } },
        { "website", [](AppCommands& self, AppModel&) { self.openWebsite(); } },
        { "show-engine-log", [](AppCommands& self, AppModel&) { self.showEngineLog(); } },
    };
    for (auto const& command : commands) {
        g_autoptr(GSimpleAction) action = g_simple_action_new(command.name, nullptr);
        // The actions go with this object (the destructor removes them), and their handlers with them.
        connectForInstanceLifetime<void(GSimpleAction*, GVariant*)>(action, "activate",
            [this, &command](GSimpleAction*, GVariant*) { command.run(*this, m_model); });
        // The application takes its own reference, so the local one can go at the end of the loop
        // body.
        g_action_map_add_action(G_ACTION_MAP(m_application), G_ACTION(action));
        m_actionNames.emplace_back(command.name);
    }

    // The mode items are one radio action whose state is the model's mode. Choosing the checked item
    // changes nothing; choosing the other switches the mode, which stops or starts the engine.
    g_autoptr(GSimpleAction) mode = g_simple_action_new_stateful("mode", G_VARIANT_TYPE_STRING, g_variant_new_string(std::string(rawValue(m_model.mode.get())).c_str()));
    // With a "change-state" handler connected, GLib no longer sets the state itself. The check
    // mark therefore waits for modeChanged, and a value that names no known mode leaves everything
    // as it was.
    connectForInstanceLifetime<void(GSimpleAction*, GVariant*)>(mode, "change-state", [this](GSimpleAction*, GVariant* value) {
        if (auto chosen = appModeFromRawValue(g_variant_get_string(value, nullptr)); chosen && *chosen != m_model.mode.get())
            m_model.setMode(*chosen);
    });
    g_action_map_add_action(G_ACTION_MAP(m_application), G_ACTION(mode));
    // Recorded like the table's names, so that the destructor removes this action too.
    m_actionNames.emplace_back("mode");

    // Decided once, at construction; nothing here looks at it again later.
    g_simple_action_set_enabled(findAction(m_application, "check-for-updates"), m_updater.updatesConfigured());
}

void AppCommands::modeChanged()
{
    AppMode mode = m_model.mode.get();
    // Setting the state directly does not emit "change-state", so this cannot call back into the
    // model's setMode.
    g_simple_action_set_state(findAction(m_application, "mode"), g_variant_new_string(std::string(rawValue(mode)).c_str()));
    // Disabling the action greys out its menu item, as only local mode has an engine to restart.
    g_simple_action_set_enabled(findAction(m_application, "restart-engine"), mode == AppMode::local);
}

void AppCommands::buildMenu()
{
    // Each menu is filled section by section and then handed to submenu(), after which its pointer
    // is no longer used here.
    GMenu* bar = m_menuBar.get();

    GMenu* application = g_menu_new();
    GMenu* information = section(application);
    append(information, "About Vantrel Studio", "app.about");
    append(information, "Check for Updates…", "app.check-for-updates");
    append(section(application), "Settings…", "app.preferences");
    append(section(application), "Install Command Line Tool…", "app.install-command-line-tool");
    append(section(application), "Quit", "app.quit");
    submenu(bar, "Vantrel Studio", application);

    GMenu* file = g_menu_new();
    GMenu* newItems = section(file);
    append(newItems, "New Chat", "app.new-chat");
    append(newItems, "Command Palette…", "app.command-palette");
    submenu(bar, "File", file);

    GMenu* view = g_menu_new();
    append(section(view), "Toggle Sidebar", "app.toggle-sidebar");
    GMenu* page = section(view);
    append(page, "Reload", "app.reload");
    append(page, "Restart Web View", "app.restart-web-view");
    GMenu* zoom = section(view);
    append(zoom, "Actual Size", "app.actual-size");
    append(zoom, "Zoom In", "app.zoom-in");
    append(zoom, "Zoom Out", "app.zoom-out");
    submenu(bar, "View", view);

    GMenu* modeMenu = g_menu_new();
    // With a single mode there is nothing to choose, so the radio items are left out and the menu
    // starts with the engine commands.
    if (allAppModes.size() > 1) {
        GMenu* modes = section(modeMenu);
        for (AppMode each : allAppModes) {
            g_autoptr(GMenuItem) entry = item(std::string(title(each)).c_str(), nullptr);
            // The target is the mode's raw value, the same text the action's state holds; GTK
            // checks the item whose target equals the state. Any change to one spelling has to be
            // made to both.
            g_menu_item_set_action_and_target_value(entry, "app.mode", g_variant_new_string(std::string(rawValue(each)).c_str()));
            // The menu copies the item's attributes, so `entry` may be freed at the end of each
            // round.
            g_menu_append_item(modes, entry);
        }
    }
    GMenu* engine = section(modeMenu);
    append(engine, "Restart Local Engine", "app.restart-engine");
    append(engine, "Engine Settings…", "app.engine-settings");
    submenu(bar, "Mode", modeMenu);

    GMenu* help = g_menu_new();
    append(section(help), "Vantrel Studio Website", "app.website");
    append(section(help), "Show Engine Log in File Manager", "app.show-engine-log");
    submenu(bar, "Help", help);
}

void AppCommands::openWebsite()
{
    auto address = websiteURL();
    // Parsed only as a test, the result being otherwise unused: text that is not an absolute URI
    // ends the command quietly, without a notice.
    g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return;
    notice::openUri(nullptr, address, "the website");
}

void AppCommands::showEngineLog()
{
    auto folder = engine::dataDirectory();
    auto log = engine::logFilePath();
    std::error_code error;
    // Points at the log itself when it exists, otherwise at its folder. The error_code form makes
    // a missing or unreadable path count as "no log" instead of throwing.
    auto target = std::filesystem::is_regular_file(log, error) ? log : folder;
    // A folder that cannot be made is told by the reveal's notice.
    (void)ensureDirectory(folder);
    notice::reveal(nullptr, target, "the engine log");
}

} // namespace vantrel
