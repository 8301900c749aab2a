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

// What a check weighs when it picks the release to offer.
struct UpdateCriteria {
    std::string runningBuild;
    // The build the person chose to skip: an automatic check offers neither it nor a lower one.
    std::optional<std::string> skippedBuild;
    // The release channel the person chose; empty for the releases everyone gets.
    std::string channel;
    CheckKind kind = CheckKind::userStarted;
};

struct UpdateFinding {
    // The highest build above the running one, of the releases everyone gets or of the chosen channel.
    std::optional<AppcastItem> offer;
    // When nothing is offered: the highest such build that the feed lists but that could not be
    // offered safely (an http download, no signature), so the person is not told they are up to date.
    std::optional<AppcastRejection> refused;
};

UpdateFinding chooseUpdate(Appcast const& appcast, UpdateCriteria const& criteria);

// Runs a shell command with the administrator's consent and gives its exit status (126: the prompt
// was dismissed, 127: no authentication agent, -1: it could not start).
using AdministratorStep = std::function<Task<int>(std::string command)>;

// A download whose length and signature were checked, as the feed describes it.
struct VerifiedPackage {
    std::filesystem::path file;
    std::uint64_t length = 0;
    std::string signature;
};

// Installs a Debian package through the administrator step (the agent bridge's pkexec in the
// app): `program --install-update <file> <length> <signature>` copies the file where only root
// writes, checks the copy against the keys of the app's own info.json and installs that copy with
// apt-get. The consent is asked by the desktop's authentication agent, never by the app, which
// asks for and holds no password.
Task<Result<void>> installPackageAsAdministrator(std::filesystem::path program, VerifiedPackage package, AdministratorStep runAsAdministrator);

// The file name a download is saved under: the enclosure's own name where it is plain (letters,
// digits and . _ - + ~), so a person who finds it in the cache folder knows it, and always ending
// in .deb for a Debian package, which the package manager takes only by that ending.
std::string updateFileName(AppcastItem const& item);

// The software updater. Whether this build can update itself is decided once per run, when the
// shared instance is created at the end of launching; a changed preference counts at the next launch.
// With updates on, it checks a minute after launch and then once a day (unless the person turned
// automatic checks off), and whenever the person asks. An offered update is downloaded into the
// cache folder, installed only with the exact length and a valid signature by a trusted key, and
// handed to the administrator step (a Debian package) or shown in the file manager (anything else).
// Releases of a channel (`updates.channel`, none by default) are offered only to those who chose it.
// Main thread only. Every task it starts belongs to its scope and ends with it.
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
        std::function<Task<Result<void>>(VerifiedPackage)> installPackage;
    };

    // The environment of the running app: the bundle's versions, $XDG_CACHE_HOME/vantrel-studio/updates
    // and this program's own installation step through pkexec.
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
    Task<> checkEveryInterval();
    Task<> session(CheckKind kind);
    Task<> checkAndOffer(CheckKind kind);
    Task<UpdateChoice> ask(UpdateOffer offer);
    Task<> install(AppcastItem item);
    void fail(CheckKind kind, std::string const& message);

    UpdateConfiguration m_configuration;
    std::vector<SigningKey> m_keys;
    Environment m_environment;
    UpdatePresenter* m_presenter = nullptr;
    bool m_started = false;
    bool m_busy = false;
    // Last, so that it ends first: the checks and downloads under way end with the updater.
    TaskScope m_tasks;
};

} // namespace vantrel
