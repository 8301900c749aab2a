#include "app/VantrelStudioApp.h"

#include "app/AppCommands.h"
#include "app/StudioApplication.h"
#include "app/Windows.h"
#include "core/ai/SecretStore.h"
#include "core/app/AppModel.h"
#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/app/RootContent.h"
#include "core/app/Updater.h"
#include "core/runtime/Program.h"
#include "core/runtime/Signal.h"
#include "core/web/WebRoot.h"
#include "ui/services/AppServices.h"
#include "ui/AboutWindow.h"
#include "ui/AppIcon.h"
#include "ui/RootView.h"
#include "ui/UpdateDialogs.h"
#include "ui/settings/SettingsView.h"
#include "ui/theme/Fonts.h"
#include "ui/WebContainerContent.h"
#include "web/WebContainer.h"

#include <adwaita.h>

#include <glib-unix.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <optional>

namespace vantrel {

namespace {

void holdWeakly(GtkWindow*& slot, GtkWindow* window)
{
    slot = window;
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&slot));
}

void releaseWeakly(GtkWindow*& slot)
{
    if (slot)
        g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
    slot = nullptr;
}

// How long the launch waits for the answer of an engine to adopt before it shows the window, which
// then shows the engine's starting screen until the answer comes. An engine on this computer
// answers in a few milliseconds.
constexpr std::chrono::milliseconds adoptionWait { 250 };

// Waits until the engine's start has decided whether there is a running engine to adopt, or until
// `limit` has passed.
Task<> adoptionDecided(EngineManager& engine, std::chrono::milliseconds limit)
{
    if (!engine.lookingForEngine.get())
        co_return;
    auto decided = std::make_shared<Completion>();
    auto watch = engine.lookingForEngine.observe([decided](bool looking) {
        if (!looking)
            decided->complete();
    });
    co_await decided->waitFor(limit);
}

// The view prepared for the web app serves nobody when the engine's start fails: the problem screen
// shows instead, and the view goes with its web process. Once the engine is ready, the web app's
// container has taken the view.
Task<> dropPreparedViewIfTheStartFails(EngineManager& engine)
{
    auto settled = std::make_shared<Completion>();
    auto settle = [settled](EngineManager::State const& state) {
        if (std::holds_alternative<EngineManager::Failed>(state))
            WebContainer::dropPrepared();
        if (std::holds_alternative<EngineManager::Failed>(state) || std::holds_alternative<EngineManager::Ready>(state))
            settled->complete();
    };
    auto watch = engine.state.observe(settle);
    settle(engine.state.get());
    co_await settled->wait();
}

} // namespace

VantrelStudioApp::VantrelStudioApp()
    : m_application(GObjectPtr<GtkApplication>::adopt(newStudioApplication("app.vantrel.Studio", G_APPLICATION_DEFAULT_FLAGS)))
    , m_host(GTK_APPLICATION(m_application.get()))
{
    GApplication* application = G_APPLICATION(m_application.get());
    g_application_add_main_option(application, "version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
        "Print the version and build, then exit", nullptr);
    // The support report runs before the application starts (it needs no display); these entries
    // are here so that --help lists it.
    g_application_add_main_option(application, "doctor", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
        "Print what the app sees (its folders, the engine it would run, the tools it finds, keyring items and preferences), then exit", nullptr);
    g_application_add_main_option(application, "json", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
        "With --doctor, print the report as JSON", nullptr);

    // A session logout, a service manager or Ctrl-C in a terminal ends the app the way Quit does,
    // so the engine it launched is stopped and an adopted one keeps running. The handlers are in
    // place before anything can be started, and a signal that comes before the main loop runs is
    // handled as soon as it does.
    for (int signal : { SIGTERM, SIGINT, SIGHUP }) {
        m_signalSources.push_back(g_unix_signal_add(signal, +[](gpointer application) -> gboolean {
            g_application_quit(G_APPLICATION(application));
            return G_SOURCE_CONTINUE;
        }, application));
    }

    m_connections.push_back(connectSignal<int(GApplication*, GVariantDict*)>(application, "handle-local-options",
        [this](GApplication*, GVariantDict* options) { return handleLocalOptions(options); }));
    m_connections.push_back(connectSignal<void(GApplication*)>(application, "startup", [this](GApplication*) { startup(); }));
    m_connections.push_back(connectSignal<void(GApplication*)>(application, "activate", [this](GApplication*) { activate(); }));
    m_connections.push_back(connectSignal<void(GApplication*)>(application, "shutdown", [this](GApplication*) { shutdown(); }));
}

VantrelStudioApp::~VantrelStudioApp()
{
    for (guint source : m_signalSources)
        g_source_remove(source);
    if (m_updateDialogs) {
        Updater::shared().setPresenter(nullptr);
        Updater::shared().restartApplication = nullptr;
    }
    m_commands.reset();
    AppModel::setHost(nullptr);
    releaseWeakly(m_mainWindow);
    releaseWeakly(m_settingsWindow);
}

int VantrelStudioApp::run(int argc, char** argv)
{
    return g_application_run(G_APPLICATION(m_application.get()), argc, argv);
}

// Runs in every launch, before it hands over to a running instance, and needs no display.
int VantrelStudioApp::handleLocalOptions(GVariantDict* options)
{
    if (g_variant_dict_contains(options, "version")) {
        std::string line = "Vantrel Studio " + BundleInfo::version();
        if (auto build = BundleInfo::buildNumber(); !build.empty())
            line += " (" + build + ")";
        std::puts(line.c_str());
        return 0;
    }
    if (g_variant_dict_contains(options, "json")) {
        std::fputs("vantrel-studio: --json goes with --doctor\n", stderr);
        return 2;
    }
    return -1;
}

// Only the instance that owns the application id gets here, once, before any window: a second
// launch hands over before anything is started.
void VantrelStudioApp::startup()
{
    GApplication* application = G_APPLICATION(m_application.get());

    static GActionEntry const actions[] = {
        { "preferences", +[](GSimpleAction*, GVariant*, gpointer self) { static_cast<VantrelStudioApp*>(self)->showSettings(); },
            nullptr, nullptr, nullptr, {} },
        { "quit", +[](GSimpleAction*, GVariant*, gpointer application) { g_application_quit(G_APPLICATION(application)); },
            nullptr, nullptr, nullptr, {} },
    };
    g_action_map_add_action_entries(G_ACTION_MAP(application), &actions[0], 1, this);
    g_action_map_add_action_entries(G_ACTION_MAP(application), &actions[1], 1, application);
#ifdef GDK_WINDOWING_X11
    // The launcher entry's StartupWMClass is the application id; the window's class must match it.
    if (GdkDisplay* display = gdk_display_get_default(); GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_set_program_class(display, "app.vantrel.Studio");
#endif


    // The application stays up while the launch runs on, until its main window holds it.
    g_application_hold(application);
    m_tasks.spawn([this] { return launch(); });
}

// The first activation comes while the launch runs and finds it showing the main window when it is
// ready; every later one (another launch of the app, the desktop's activation) brings the main
// window forward.
void VantrelStudioApp::activate()
{
    if (m_mainWindow)
        m_host.presentWindow(m_mainWindow);
}

// Whatever runs on the main thread before the page starts loading adds to the time to the page;
// whatever runs after it is hidden behind the web process's own start (a few hundred milliseconds).
// So the launch reads what decides the first screen, starts the web process when that screen is
// likely the web app, starts loading the page as soon as what the page is given is known, and
// builds libadwaita's styles, the fonts and the window meanwhile. The keyring read of the cloud
// token and the adopted engine's checks run off the main thread.
Task<> VantrelStudioApp::launch()
{
    // Created before libadwaita exists, so with no host yet: the stored theme reaches the style
    // manager below, once there is one.
    AppModel& model = this->model();
    model.cloudTokenReader = [] { return SecretStore::read(SecretItem::cloudToken()); };
    // Every way to the settings (the menus, Ctrl+comma, the page, the problem screen) opens the
    // application's one settings window.
    model.openSettingsAction = [this] { showSettings(); };
    // The page's files and agents requests are answered from its first request on.
    // Both live until the process ends.
    auto& services = AppServices::shared();
    services.agents.engine = &model.engine;
    // "Install Command Line Tool…" runs the agent bridge's installation, which tells its outcome.
    model.installCommandLineToolAction = [services = &services] {
        services->tasks.spawn([services] { return services->agents.installCommandLineToolWithAlert(); });
    };

    auto const root = webRoot();
    // The folder of the web app when it is the first screen, as the root view will decide it.
    auto webAppShown = [&]() -> std::optional<std::filesystem::path> {
        auto content = decideRootContent(root, model);
        auto const* web = std::get_if<WebAppContent>(&content);
        return web ? std::optional(web->webRoot) : std::nullopt;
    };
    std::optional<std::filesystem::path> early;
    if (auto shown = webAppShown(); shown && model.mode.get() == AppMode::cloud) {
        auto token = model.loadCloudToken();
        WebContainer::prepare();
        // The page starts loading as soon as the token is known (a keyring read off this thread),
        // rather than once libadwaita and the window are made.
        co_await std::move(token);
        early = shown;
    } else if (root && model.onboarded.get() && model.mode.get() == AppMode::local
        && !std::holds_alternative<EngineManager::Failed>(model.engine.state.get())) {
        // The web app is the likely next screen, whether the engine is adopted or launched: its web
        // process starts while the engine's checks and start run.
        WebContainer::prepare();
        m_tasks.spawn([&model] { return dropPreparedViewIfTheStartFails(model.engine); });
        co_await adoptionDecided(model.engine, adoptionWait);
        if (model.engine.readyInfo()) {
            // The engine that answered may have gone since; it is asked once more before the page
            // is given its address and token. Gone: the engine's own screens take over, as for a
            // launch that found no engine.
            co_await model.engine.refreshHealth();
            if (model.engine.healthy.get() == false)
                m_tasks.spawn(model.restartEngine());
            else
                early = webAppShown();
        }
    }
    if (early)
        loadWebContainerEarly(model, *early);

    adw_init();
    AppModel::setHost(&m_host);
    // Finding the icon theme reads its folders: not before the web process is on its way.
    registerAppIcon();
    registerBundledFonts();
    Updater& updater = Updater::shared();
    // The updater's dialogs open over the window the person works in: the main window, or the
    // settings window when its About pane asked.
    m_updateDialogs = std::make_unique<UpdateDialogs>([this] {
        GtkWindow* active = gtk_application_get_active_window(GTK_APPLICATION(m_application.get()));
        return active ? active : m_mainWindow;
    });
    updater.setPresenter(m_updateDialogs.get());
    updater.restartApplication = [this] {
        m_restartRequested = true;
        g_application_quit(G_APPLICATION(m_application.get()));
    };
    model.applyTheme(Preferences::shared().string(PreferenceKey::webTheme).value_or("system"));

    GtkApplication* application = m_application.get();
    m_commands = std::make_unique<AppCommands>(application, model, updater, [this] { showAbout(); });
    GtkWindow* window = buildMainWindow(application, RootView::create(model, {}), m_commands->menuBar());
    holdWeakly(m_mainWindow, window);
    m_host.presentWindow(window);
    updater.start();
    g_application_release(G_APPLICATION(application));
}

AppModel& VantrelStudioApp::model()
{
    m_modelCreated = true;
    return AppModel::shared();
}

void VantrelStudioApp::shutdown()
{
    // Quit from the menu, a signal or the session: the window has not been asked to close.
    if (m_mainWindow)
        saveMainWindowSize(m_mainWindow);
    // An agent command still running ends with the app; nobody is left to hear its answer.
    endRunningPrograms();
    // The one wait on this thread: no main loop runs after this, so the engine the app launched is
    // ended here (about two seconds at most); an adopted engine is left running. Without a model no
    // engine was ever started.
    if (m_modelCreated)
        AppModel::shared().engine.stopNow();
}

void VantrelStudioApp::showAbout()
{
    showAboutWindow(m_mainWindow);
}

void VantrelStudioApp::showSettings()
{
    if (!m_settingsWindow)
        holdWeakly(m_settingsWindow, SettingsView::makeWindow(GTK_APPLICATION(m_application.get()), model()));
    m_host.presentWindow(m_settingsWindow);
}

} // namespace vantrel
