#pragma once

#include "core/app/UpdateConfiguration.h"
#include "core/app/updates/Appcast.h"
#include "core/app/updates/UpdatePresenter.h"
#include "core/app/updates/UpdateSignature.h"
#include "core/app/updates/UpdateTransfer.h"
#include "core/runtime/TaskScope.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

enum class CheckKind { automatic, userStarted };

// The release to offer from a feed: the highest build above the running one. An automatic check
// does not offer the build the person chose to skip, nor any lower one.
std::optional<AppcastItem> chooseUpdate(std::vector<AppcastItem> const& items, std::string const& runningBuild,
    std::optional<std::string> const& skippedBuild, CheckKind kind);

// Runs a shell command with the administrator's consent and gives its exit status (126: the prompt
// was dismissed, 127: no authentication agent, -1: it could not start).
using AdministratorStep = std::function<Task<int>(std::string command)>;

// Installs a Debian package with `apt-get install --yes <file>` through the administrator step
// (the agent bridge's pkexec in the app): the consent is asked by the desktop's authentication
// agent, never by the app, which asks for and holds no password.
Task<Result<void>> installPackageAsAdministrator(std::filesystem::path package, AdministratorStep runAsAdministrator);

// The software updater. Whether this build can update itself is decided once per run, when the
// shared instance is created at the end of launching; a changed preference counts at the next launch.
// With updates on, it checks a minute after launch and then once a day (unless the person turned
// automatic checks off), and whenever the person asks. An offered update is downloaded into the
// cache folder, installed only with the exact length and a valid signature by a trusted key, and
// handed to the administrator step (a Debian package) or shown in the file manager (anything else).
// Main thread only. Every coroutine and timer it starts belongs to it.
class Updater {
public:
    struct Environment {
        UpdateTransferSettings transfer;
        std::chrono::milliseconds firstCheckDelay { std::chrono::minutes(1) };
        std::chrono::milliseconds checkInterval { std::chrono::hours(24) };
        std::filesystem::path downloadDirectory;
        std::string runningVersion;
        std::string runningBuild;
        // Installs a verified Debian package with the administrator's consent.
        std::function<Task<Result<void>>(std::filesystem::path)> installPackage;
    };

    // The environment of the running app: the bundle's versions, $XDG_CACHE_HOME/vantrel-studio/updates
    // and `apt-get install --yes <file>` through pkexec.
    static Environment defaultEnvironment();

    static Updater& shared();

    Updater(UpdateConfiguration configuration, std::string const& publicKeys, Environment environment);
    ~Updater();
    Updater(Updater const&) = delete;
    Updater& operator=(Updater const&) = delete;

    bool updatesConfigured() const { return m_configuration.configured; }
    UpdateConfiguration const& configuration() const { return m_configuration; }

    // The windows the updater shows; without one, only automatic checks run and find nothing to say.
    void setPresenter(UpdatePresenter* presenter) { m_presenter = presenter; }
    // Quits and starts the new version; the application provides it.
    std::function<void()> restartApplication;

    // Starts the automatic checks. Does nothing when updates are off or it already started.
    void start();
    // The check the person asks for ("Check for Updates…" in the menu and the About pane). Does
    // nothing when updates are off; while a check or download runs, it starts no second one.
    void checkForUpdates();

    // A check, an offer or a download is under way.
    bool busy() const { return m_busy; }

private:
    void scheduleAutomaticCheck(std::chrono::milliseconds delay);
    Task<> check(CheckKind kind);
    Task<> install(AppcastItem item);
    void choose(AppcastItem const& item, UpdateChoice choice);
    void fail(CheckKind kind, std::string const& message);
    void finish();

    UpdateConfiguration m_configuration;
    std::vector<SigningKey> m_keys;
    Environment m_environment;
    UpdatePresenter* m_presenter = nullptr;
    unsigned m_timer = 0;
    bool m_started = false;
    bool m_busy = false;
    // Callbacks posted to the main loop from a download check this before touching the updater.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Last, so that it ends first: the checks and downloads under way end with the updater.
    TaskScope m_tasks;
};

} // namespace vantrel
