#include "core/app/Updater.h"

#include "core/app/BundleInfo.h"
#include "core/app/Preferences.h"
#include "core/runtime/Files.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/runtime/Program.h"
#include "core/runtime/Text.h"

#include <glib.h>

#include <algorithm>
#include <atomic>

namespace vantrel {

namespace {

// A name for the download that keeps the enclosure's own file name where it is plain, so a person
// who finds it in the cache folder knows it.
std::string downloadName(std::string const& url)
{
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string name = path.substr(path.find_last_of('/') + 1);
    bool plain = !name.empty() && name.front() != '.' && name.size() <= 200
        && std::all_of(name.begin(), name.end(), [](unsigned char c) { return g_ascii_isalnum(c) || c == '.' || c == '-' || c == '_' || c == '+'; });
    return plain ? name : "vantrel-studio-update";
}

bool isDebianPackage(AppcastItem const& item)
{
    if (item.type == "application/vnd.debian.binary-package" || item.type == "application/x-debian-package")
        return true;
    std::string path = item.enclosureURL.substr(0, item.enclosureURL.find_first_of("?#"));
    return path.ends_with(".deb");
}

} // namespace

Task<Result<void>> installPackageAsAdministrator(std::filesystem::path package, AdministratorStep runAsAdministrator)
{
    // apt-get takes an argument with a slash as a package file rather than a package name; the
    // path goes through the shell quoted, whatever the cache folder is called.
    g_autofree char* quoted = g_shell_quote(std::filesystem::absolute(package).c_str());
    int status = co_await runAsAdministrator(std::string("apt-get install --yes ") + quoted);
    switch (status) {
    case 0:
        co_return Result<void> {};
    case 126:
        co_return Error { "The administrator password was not given, so the update was not installed." };
    case 127:
        co_return Error { "This desktop has no way to ask for the administrator password (no authentication agent), so the update was not installed." };
    case -1:
        co_return Error { "The administrator step could not start, so the update was not installed." };
    default:
        co_return Error { "The package manager could not install the update; the download is kept at " + package.string() + "." };
    }
}

std::optional<AppcastItem> chooseUpdate(std::vector<AppcastItem> const& items, std::string const& runningBuild,
    std::optional<std::string> const& skippedBuild, CheckKind kind)
{
    std::string running = runningBuild.empty() ? "0" : runningBuild;
    AppcastItem const* best = nullptr;
    for (auto const& item : items) {
        if (compareBuildNumbers(item.version, running).value_or(0) <= 0)
            continue;
        if (!best || compareBuildNumbers(item.version, best->version).value_or(0) > 0)
            best = &item;
    }
    if (!best)
        return std::nullopt;
    if (kind == CheckKind::automatic && skippedBuild && compareBuildNumbers(best->version, *skippedBuild).value_or(1) <= 0)
        return std::nullopt;
    return *best;
}

Updater::Environment Updater::defaultEnvironment()
{
    Environment environment;
    environment.downloadDirectory = userCacheDirectory() / "vantrel-studio" / "updates";
    environment.runningVersion = BundleInfo::version();
    environment.runningBuild = BundleInfo::buildNumber();
    environment.transfer.userAgent = "Vantrel Studio/" + environment.runningVersion;
    environment.installPackage = [](std::filesystem::path package) {
        return installPackageAsAdministrator(std::move(package), runWithPkexec);
    };
    return environment;
}

Updater& Updater::shared()
{
    static Updater* updater = new Updater(updateConfiguration(), BundleInfo::string("UpdatePublicKey").value_or(""), defaultEnvironment());
    return *updater;
}

Updater::Updater(UpdateConfiguration configuration, std::string const& publicKeys, Environment environment)
    : m_configuration(std::move(configuration))
    , m_keys(parseSigningKeys(publicKeys))
    , m_environment(std::move(environment))
{
    if (m_configuration.configured && m_keys.empty()) {
        m_configuration.configured = false;
        m_configuration.reason = "the update public key is not a Base64 Ed25519 key";
    }
}

Updater::~Updater()
{
    *m_alive = false;
    if (m_timer)
        g_source_remove(m_timer);
}

void Updater::start()
{
    if (!m_configuration.configured || m_started)
        return;
    m_started = true;
    scheduleAutomaticCheck(m_environment.firstCheckDelay);
}

void Updater::scheduleAutomaticCheck(std::chrono::milliseconds delay)
{
    m_timer = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(std::max<long>(delay.count(), 0)),
        [](gpointer self) -> gboolean {
            auto& updater = *static_cast<Updater*>(self);
            updater.m_timer = 0;
            // Read at each check, so turning automatic checks off counts from the next one.
            bool automatic = Preferences::shared().boolean(PreferenceKey::updatesAutomaticChecks).value_or(true);
            if (automatic && !updater.m_busy)
                updater.m_tasks.spawn([&updater] { return updater.check(CheckKind::automatic); });
            updater.scheduleAutomaticCheck(updater.m_environment.checkInterval);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void Updater::checkForUpdates()
{
    if (!m_configuration.configured || m_busy)
        return;
    m_tasks.spawn([this] { return check(CheckKind::userStarted); });
}

void Updater::fail(CheckKind kind, std::string const& message)
{
    if (kind == CheckKind::userStarted && m_presenter)
        m_presenter->showFailure(message);
    else
        log::warning("Update check: " + message);
}

void Updater::finish()
{
    m_busy = false;
}

Task<> Updater::check(CheckKind kind)
{
    m_busy = true;
    // Each piece of background work is named before the co_await: GCC 12 destroys the captures of
    // a lambda that is a temporary in a co_await expression twice.
    auto fetch = [url = *m_configuration.feedURL, settings = m_environment.transfer] { return fetchUpdateFeed(url, settings); };
    auto feed = co_await onBackground(std::move(fetch));
    if (!feed) {
        fail(kind, feed.error());
        co_return finish();
    }
    auto appcast = parseAppcast(*feed);
    if (!appcast) {
        fail(kind, appcast.error());
        co_return finish();
    }
    for (auto const& reason : appcast->rejected)
        log::warning("Update feed: an entry was left out: " + reason);
    auto skipped = Preferences::shared().string(PreferenceKey::updatesSkippedVersion);
    auto item = chooseUpdate(appcast->items, m_environment.runningBuild, skipped, kind);
    if (!item) {
        if (kind == CheckKind::userStarted && m_presenter)
            m_presenter->showUpToDate(m_environment.runningVersion, m_environment.runningBuild);
        co_return finish();
    }
    if (!m_presenter)
        co_return finish();

    UpdateOffer offer {
        item->shortVersion, item->version, m_environment.runningVersion, m_environment.runningBuild,
        item->description, item->releaseNotesURL,
    };
    std::weak_ptr<bool> alive = m_alive;
    m_presenter->offerUpdate(offer, [this, alive, item = *item](UpdateChoice choice) {
        if (alive.lock())
            choose(item, choice);
    });
}

void Updater::choose(AppcastItem const& item, UpdateChoice choice)
{
    switch (choice) {
    case UpdateChoice::install:
        m_tasks.spawn([this, item] { return install(item); });
        return;
    case UpdateChoice::skip:
        Preferences::shared().setString(PreferenceKey::updatesSkippedVersion, item.version);
        break;
    case UpdateChoice::remindLater:
        break;
    }
    finish();
}

Task<> Updater::install(AppcastItem item)
{
    if (auto made = ensureDirectory(m_environment.downloadDirectory); !made) {
        fail(CheckKind::userStarted, "The update could not be saved (" + made.error() + ").");
        co_return finish();
    }
    auto file = m_environment.downloadDirectory / downloadName(item.enclosureURL);
    auto partial = file;
    partial += ".part";

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_presenter->downloadStarted(item.length, [cancelled] { *cancelled = true; });
    std::weak_ptr<bool> alive = m_alive;
    auto report = [this, alive, total = item.length](std::uint64_t received) {
        if (alive.lock() && m_presenter)
            m_presenter->downloadProgressed(received, total);
    };
    auto download = [=, settings = m_environment.transfer] {
        // Progress goes to the main loop at most ten times a second, and once at the end.
        auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        std::uint64_t lastReported = UINT64_MAX;
        return downloadUpdate(item.enclosureURL, partial, item.length, settings, [&](std::uint64_t received) {
            auto now = std::chrono::steady_clock::now();
            if (received != lastReported && (now - last >= std::chrono::milliseconds(100) || received == item.length)) {
                last = now;
                lastReported = received;
                dispatch([report, received] { report(received); });
            }
            // The person cancelled, the updater is gone, or the program is ending.
            return !cancelled->load() && !alive.expired() && !background::draining();
        });
    };
    auto downloaded = co_await onBackground(std::move(download));
    if (!downloaded) {
        m_presenter->downloadEnded();
        if (!cancelled->load())
            fail(CheckKind::userStarted, downloaded.error());
        co_return finish();
    }

    // The whole file, its exact length and a signature by a trusted key; anything less is discarded.
    auto verify = [partial, file, item, keys = m_keys]() -> Result<void> {
        auto content = readWholeFile(partial);
        std::error_code ignored;
        if (!content || content->size() != item.length || !signatureMatches(*content, item.signature, keys)) {
            std::filesystem::remove(partial, ignored);
            return Error { "The downloaded update is not signed by Vantrel Studio's publisher, so it was not installed and has been deleted." };
        }
        std::error_code error;
        std::filesystem::rename(partial, file, error);
        if (error) {
            std::filesystem::remove(partial, ignored);
            return Error { "The update could not be saved (" + error.message() + ")." };
        }
        return {};
    };
    auto verified = co_await onBackground(std::move(verify));
    m_presenter->downloadEnded();
    if (!verified) {
        fail(CheckKind::userStarted, verified.error());
        co_return finish();
    }

    if (!isDebianPackage(item)) {
        m_presenter->showDownloaded(file,
            "This update is not a Debian package, so Vantrel Studio cannot install it by itself. Its signature has been "
            "checked; install it the way you installed Vantrel Studio.");
        co_return finish();
    }
    Result<void> installed = Error { "This build cannot install updates." };
    if (m_environment.installPackage)
        installed = co_await m_environment.installPackage(file);
    if (!installed) {
        fail(CheckKind::userStarted, installed.error());
        co_return finish();
    }
    m_presenter->offerRestart(item.shortVersion, [this, alive] {
        if (alive.lock() && restartApplication)
            restartApplication();
    });
    finish();
}

} // namespace vantrel
