#include "app/VantrelStudioApp.h"

#include "app/AppCommands.h"
#include "app/Content.h"
#include "app/Windows.h"
#include "core/ai/SecretStore.h"
#include "core/app/AppModel.h"
#include "core/app/BundleInfo.h"
#include "core/app/Preferences.h"
#include "core/app/Updater.h"
#include "core/runtime/Signal.h"
#include "core/services/AgentProcess.h"
#include "ui/services/AppServices.h"
#include "ui/AboutWindow.h"
#include "ui/AppIcon.h"
#include "ui/UpdateDialogs.h"
#include "ui/theme/Fonts.h"

#include <glib-unix.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <csignal>
#include <cstdio>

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

} // namespace

VantrelStudioApp::VantrelStudioApp()
    : m_application(GObjectPtr<AdwApplication>::adopt(adw_application_new("app.vantrel.Studio", G_APPLICATION_DEFAULT_FLAGS)))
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

// Only the instance that owns the application id gets here, once, before any window.
void VantrelStudioApp::startup()
{
    GApplication* application = G_APPLICATION(m_application.get());

    registerBundledFonts();

    static GActionEntry const actions[] = {
        { "preferences", +[](GSimpleAction*, GVariant*, gpointer self) { static_cast<VantrelStudioApp*>(self)->showSettings(); },
            nullptr, nullptr, nullptr, {} },
        { "quit", +[](GSimpleAction*, GVariant*, gpointer application) { g_application_quit(G_APPLICATION(application)); },
            nullptr, nullptr, nullptr, {} },
    };
    g_action_map_add_action_entries(G_ACTION_MAP(application), &actions[0], 1, this);
    g_action_map_add_action_entries(G_ACTION_MAP(application), &actions[1], 1, application);
    registerAppIcon();
#ifdef GDK_WINDOWING_X11
    // The launcher entry's StartupWMClass is the application id; the window's class must match it.
    if (GdkDisplay* display = gdk_display_get_default(); GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_set_program_class(display, "app.vantrel.Studio");
#endif


    AppModel::setHost(&m_host);
}

// The first activation finishes launching; every later one (another launch of the app, the
// desktop's activation) brings the main window forward.
void VantrelStudioApp::activate()
{
    if (m_mainWindow) {
        m_host.presentWindow(m_mainWindow);
        return;
    }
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
    AppModel& model = this->model();
    // The page in cloud mode gets the access token kept in the keyring.
    model.cloudTokenReader = [] { return SecretStore::read(SecretItem::cloudToken()); };
    model.applyTheme(Preferences::shared().string(PreferenceKey::webTheme).value_or("system"));
    // The page's files and agents requests are answered from its first request on.
    AppServices::shared().agents.engine = &model.engine;
    // "Install Command Line Tool…" runs the agent bridge's installation, which tells its outcome.
    model.installCommandLineToolAction = [this] {
        auto& services = AppServices::shared();
        services.agents.engine = &this->model().engine;
        services.tasks.spawn([&services] { return services.agents.installCommandLineToolWithAlert(); });
    };

    GtkApplication* application = GTK_APPLICATION(m_application.get());
    m_commands = std::make_unique<AppCommands>(application, model, updater, [this] { showAbout(); });
    GtkWindow* window = buildMainWindow(application, makeMainContent(model), model, m_commands->menuBar());
    holdWeakly(m_mainWindow, window);
    m_host.presentWindow(window);
    updater.start();
}

AppModel& VantrelStudioApp::model()
{
    m_modelCreated = true;
    return AppModel::shared();
}

void VantrelStudioApp::shutdown()
{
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
        holdWeakly(m_settingsWindow, buildSettingsWindow(GTK_APPLICATION(m_application.get()), model()));
    m_host.presentWindow(m_settingsWindow);
}

} // namespace vantrel
