#pragma once

#include "core/app/AppHost.h"
#include "core/app/Page.h"
#include "core/app/AppMode.h"
#include "core/engine/EngineManager.h"
#include "core/runtime/Observable.h"
#include "core/runtime/TaskScope.h"
#include "core/web/WebHost.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vantrel {

// The hosted workspace that a build uses when neither the bundle nor the user names another.
inline constexpr char builtInCloudBase[] = "https://cloud.vantrel.app";

// The one model the whole shell shares: where the workspace lives, whether the first-run choice is
// made, the cloud address, the zoom, the counter that forces a new web view, and the links to the
// live web view and the settings opener. It owns the engine supervisor and decides
// when it starts and stops. Main thread only.
class AppModel {
public:
    // Created on first use, on the main thread; lives until the process ends.
    static AppModel& shared();

    // The application the model talks to. Set it before the first use of shared() so that the
    // stored theme reaches the appearance at creation; tests may leave it unset.
    static void setHost(AppHost* host);
    static AppHost* host();

    AppModel();
    AppModel(AppModel const&) = delete;
    AppModel& operator=(AppModel const&) = delete;

    EngineManager engine;

    // Observed; assign through the operations below, never directly.
    Observable<AppMode> mode { AppMode::local };
    Observable<bool> onboarded { false };
    Observable<std::string> cloudBase;
    Observable<std::int64_t> webGeneration { 0 };
    Observable<double> zoom { 1.0 };

    // Links that their owners set and clear when they go away.
    std::weak_ptr<Page> webView;
    std::string lastPath = "/";
    std::function<void()> openSettingsAction;
    // Runs the interactive installation of the command-line tool with the model's engine; the agent
    // bridge provides it. Without it the menu item does nothing.
    std::function<void()> installCommandLineToolAction;

    // Reads the stored cloud access token; the secret store provides it. It blocks (the keyring),
    // so it runs on a background thread: see loadCloudToken.
    std::function<std::optional<std::string>()> cloudTokenReader;
    // The cloud access token the page gets, as last read or saved.
    std::optional<std::string> cloudToken;
    // True once the token has been read (or saved) in this run.
    bool cloudTokenKnown = false;
    // Reads the token through cloudTokenReader off the main thread and keeps it.
    Task<> loadCloudToken();

    void setCloudBase(std::string value);
    void setZoom(double value);
    void incrementWebGeneration();

    void finishOnboarding(AppMode);
    void setMode(AppMode);
    std::string webIdentity() const;
    std::string configurationScript() const;
    // The API address the page is given (the configuration object's `base`), if there is one.
    std::optional<std::string> apiBase() const;
    void dispatchShortcut(std::string const& key);
    void openSettings();
    void zoomIn();
    void zoomOut();
    void applyTheme(std::string const& theme);

    // Stops the engine and starts it again, then rebuilds the web view for it; the page's restart
    // message and the Restart commands come here. The sequence belongs to the model.
    void restartEngine();

    // The model as the web container and its bridge see it.
    WebHost& webHost() { return *m_webHost; }

private:
    void startEngine();
    Task<> stopAndStartEngine();
    Task<> readCloudToken();

    std::unique_ptr<WebHost> m_webHost;
    TaskScope m_tasks;
    TaskScope m_restart;
};

} // namespace vantrel
