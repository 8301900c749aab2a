#pragma once

#include "app/ApplicationHost.h"
#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Signal.h"
#include "core/runtime/TaskScope.h"

#include <gtk/gtk.h>

#include <vector>
#include <memory>

namespace vantrel {

// The desktop application "app.vantrel.Studio": one instance per session (a second launch hands
// over to the first and ends), one main window, and a settings window. Its life cycle hooks do what
// launching and quitting need: the launch sequence (the page first, then libadwaita, the fonts, the
// updater, the stored theme and the window), and the engine stopped at quit.
class AppCommands;
class AppModel;
class UpdateDialogs;

class VantrelStudioApp {
public:
    VantrelStudioApp();
    ~VantrelStudioApp();
    VantrelStudioApp(VantrelStudioApp const&) = delete;
    VantrelStudioApp& operator=(VantrelStudioApp const&) = delete;

    // Runs the application to its end and returns the process's exit status.
    int run(int argc, char** argv);

    // The person chose to restart after an update was installed: the process should start the
    // (new) program again once the application has ended.
    bool restartRequested() const { return m_restartRequested; }

private:
    int handleLocalOptions(GVariantDict* options);
    void startup();
    // The launch, ordered for the page (see Launch.cpp); it ends with the main window shown.
    Task<> launch();
    void activate();
    void shutdown();
    void showSettings();
    void showAbout();
    // The shared model, created on first use; the application remembers that it exists, so that
    // quitting stops an engine that its creation started.
    AppModel& model();

    // A plain GTK application: libadwaita is initialised by the launch, after the page has started
    // loading, rather than by the application's registration.
    GObjectPtr<GtkApplication> m_application;
    ApplicationHost m_host;
    bool m_modelCreated = false;
    std::vector<guint> m_signalSources;
    std::vector<SignalConnection> m_connections;
    bool m_restartRequested = false;
    std::unique_ptr<UpdateDialogs> m_updateDialogs;
    std::unique_ptr<AppCommands> m_commands;
    GtkWindow* m_mainWindow = nullptr; // weak
    GtkWindow* m_settingsWindow = nullptr; // weak
    TaskScope m_tasks;
};

} // namespace vantrel
