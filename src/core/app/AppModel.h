#pragma once

#include "core/platform/AppHost.h"
#include "core/platform/Page.h"
#include "core/platform/AppMode.h"
#include "core/engine/EngineManager.h"
#include "core/runtime/Observable.h"
#include "core/runtime/TaskScope.h"
#include "core/platform/WebHost.h"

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
    // Opens the application's settings window; the application sets it once, at launch.
    std::function<void()> openSettingsAction;
    // Runs the interactive installation of the command-line tool with the model's engine; the agent
    // bridge provides it. Without it the menu item does nothing.
    std::function<void()> installCommandLineToolAction;

    // Reads the stored cloud access token; the secret store provides it. It blocks (the keyring),
    // so it runs on a background thread: see loadCloudToken.
    std::function<std::optional<std::string>()> cloudTokenReader;
    // The cloud access token the page gets, as last read or saved. Read it; change it only through
    // saveCloudToken and removeCloudToken.
    std::optional<std::string> cloudToken;
    // True once the token has been read (or saved) in this run.
    bool cloudTokenKnown = false;
    // Reads the token through cloudTokenReader off the main thread and keeps it.
    Task<> loadCloudToken();

    // The one way to keep the access token a person typed, from the first-run screen and the
    // settings alike: without white space at either end, in the keyring (off the main thread,
    // which may raise the keyring's unlock prompt), then as the page's token. A token of nothing
    // but white space is kept empty and gives the page no token, as an empty one read back does.
    // An onboarded cloud workspace reloads with it. Nothing on success, else the sentence to show;
    // on failure the model keeps the token it had.
    Task<std::optional<std::string>> saveCloudToken(std::string typed);
    // Takes the token out of the keyring and away from the page (an onboarded cloud workspace
    // reloads without it). A keyring that keeps it is a failure with the sentence to show, and
    // then the model keeps its token too.
    Task<std::optional<std::string>> removeCloudToken();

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

    // Stops the engine and starts it again; when this restart's own start is the one that ends
    // ready, the web view is rebuilt for the new engine (in local mode, where it shows it). A newer
    // restart or a mode switch cancels one under way. The sequence belongs to the model: awaiting it
    // waits for its end, however it ends, and a caller that goes away leaves it running. The
    // page's restart message, the menu's command and the settings panes all come here.
    Task<> restartEngine();

    // The model as the web container and its bridge see it.
    WebHost& webHost() { return *m_webHost; }

private:
    void startEngine();
    Task<> stopAndStartEngine();
    Task<> readCloudToken();
    Task<std::optional<std::string>> changeCloudToken(std::optional<std::string> token);
    Task<> storeCloudToken(std::optional<std::string> token, std::shared_ptr<std::optional<std::string>> outcome);

    std::unique_ptr<WebHost> m_webHost;
    TaskScope m_tasks;
    TaskScope m_restart;
};

} // namespace vantrel
