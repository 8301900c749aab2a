/*
 * Finds, downloads, verifies and installs updates as coroutines on the main loop, with slow work
 * sent to pool threads. A timer or the person starts a session, which fetches the feed, lets
 * chooseUpdate() pick a release and waits for the presenter's answer; only "install" leads on to
 * the download. A file passes from a ".part" name through verification to its final name, and only
 * then to the package installer or the person. The m_busy flag keeps sessions from overlapping,
 * and a shared DownloadState carries cancellation between the main thread and the transfer.
 */
#include "core/app/Updater.h"

#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/app/updates/UpdateInstaller.h"
#include "core/runtime/Files.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/runtime/Program.h"
#include "core/runtime/Text.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <exception>

namespace vantrel {

namespace {

// The declared type settles it when it is one of the two Debian types; otherwise the ending of the
// address decides. The query and fragment are cut first, so "app.deb?id=7" still counts.
bool isDebianPackage(AppcastItem const& item)
{
    if (item.type == "application/vnd.debian.binary-package" || item.type == "application/x-debian-package")
        return true;
    std::string path = item.enclosureURL.substr(0, item.enclosureURL.find_first_of("?#"));
    return path.ends_with(".deb");
}

// Version "1.2" with build "45" gives "1.2 (45)"; a build that is empty or equal to the version
// adds nothing.
std::string withBuild(std::string const& version, std::string const& build)
{
    return build.empty() || build == version ? version : version + " (" + build + ")";
}

// What a download shares with the transfer on its pool thread and with the presenter's cancel.
struct DownloadState {
    // Read by the transfer: stop now (the person cancelled, or the task that waits is gone).
    std::atomic<bool> stop { false };
    // Main thread only.
    bool cancelledByPerson = false;
};

// Tells the transfer to stop when the task that started it ends, however it ends.
struct StopTransferOnExit {
    std::shared_ptr<DownloadState> state;
    ~StopTransferOnExit() { state->stop = true; }
};

// The person's answer to an offer. A callback the presenter drops unanswered (its window went
// away) counts as "remind me later".
struct OfferAnswer {
    Completion given;
    UpdateChoice choice = UpdateChoice::remindLater;
};

// Completes an offer exactly once. The first answer wins, later ones are ignored, and destruction
// without an answer gives "remind me later", so the waiting task is released in each case.
class AnswerOnce {
public:
    explicit AnswerOnce(std::shared_ptr<OfferAnswer> answer)
        : m_answer(std::move(answer))
    {
    }
    // A copy would answer "remind me later" as soon as it was destroyed, while the original was
    // still waiting for the person.
    AnswerOnce(AnswerOnce const&) = delete;
    AnswerOnce& operator=(AnswerOnce const&) = delete;
    ~AnswerOnce() { give(UpdateChoice::remindLater); }

    void give(UpdateChoice choice)
    {
        if (m_answer->given.done())
            return;
        // The choice is stored before the completion, because the task that wakes up reads it.
        m_answer->choice = choice;
        m_answer->given.complete();
    }

private:
    std::shared_ptr<OfferAnswer> m_answer;
};

} // namespace

std::string updateFileName(AppcastItem const& item)
{
    std::string path = item.enclosureURL.substr(0, item.enclosureURL.find_first_of("?#"));
    // Without a slash find_last_of gives npos, and adding 1 wraps it to 0, so the whole text is
    // the name. A path that ends in a slash gives an empty name, which the test below replaces.
    std::string name = path.substr(path.find_last_of('/') + 1);
    // A leading dot is refused as well, which rules out "..", "." and hidden files. The name comes
    // from the feed, so it must not be able to point outside the download folder.
    bool plain = !name.empty() && name.front() != '.' && name.size() <= 200
        && std::all_of(name.begin(), name.end(), [](unsigned char c) { return g_ascii_isalnum(c) || c == '.' || c == '-' || c == '_' || c == '+' || c == '~'; });
    if (!plain)
        name = "vantrel-studio-update";
    // Also covers the fallback name and a package known only by its declared type: "app_1.2"
    // becomes "app_1.2.deb".
    if (isDebianPackage(item) && !name.ends_with(".deb"))
        name += ".deb";
    return name;
}

Task<Result<void>> installPackageAsAdministrator(std::filesystem::path program, VerifiedPackage package, AdministratorStep runAsAdministrator)
{
    // Every word goes through the shell quoted, whatever the folders are called.
    auto quoted = [](std::string const& word) {
        g_autofree char* text = g_shell_quote(word.c_str());
        return std::string(text);
    };
    // An absolute path names the same file whatever folder the administrator's command runs in.
    auto file = std::filesystem::absolute(package.file);
    auto command = quoted(program.string()) + " " + installUpdateOption + " " + quoted(file.string()) + " " + std::to_string(package.length)
        + " " + quoted(package.signature);
    auto running = runAsAdministrator(std::move(command));
    int status = co_await std::move(running);
    // 126, 127 and -1 come from the administrator step itself, the named values from the program
    // it ran. A status that is not listed is reported as a failure of the package manager.
    switch (status) {
    case InstallStatus::installed:
        co_return Result<void> {};
    case 126:
        co_return Error { "The administrator password was not given, so the update was not installed." };
    case 127:
        co_return Error { "This desktop has no way to ask for the administrator password (no authentication agent), so the update was not installed." };
    case -1:
    case InstallStatus::usage:
        co_return Error { "The administrator step could not start, so the update was not installed." };
    case InstallStatus::notVerified:
        co_return Error { "The update was not installed: the copy made for the administrator is not the download that was checked, "
                          "so it may have been changed on this computer." };
    case InstallStatus::notCopied:
        co_return Error { "The update could not be copied into the administrator's folder, so it was not installed; the download is kept at "
            + file.string() + "." };
    case InstallStatus::keysUnprotected:
        co_return Error { "The update was not installed: Vantrel Studio's own files may be changed by users other than the administrator, "
                          "so its update keys are not trusted." };
    case InstallStatus::packageManagerMissing:
        co_return Error { "This computer has no apt-get, so the update was not installed; the download is kept at " + file.string() + "." };
    default:
        co_return Error { "The package manager could not install the update; the download is kept at " + file.string() + "." };
    }
}

// Makes one pass for the highest build that may be offered and, only if there is none, a second
// pass over the rejected entries. With build 10 running and 12, 15 and 11 listed, the offer is 15.
UpdateFinding chooseUpdate(Appcast const& appcast, UpdateCriteria const& criteria)
{
    // A missing build number counts as 0, so that a listed build above 0 is newer.
    std::string running = criteria.runningBuild.empty() ? "0" : criteria.runningBuild;
    auto forThisPerson = [&](std::optional<std::string> const& channel) { return !channel || *channel == criteria.channel; };
    // A candidate must beat both the running build and the best so far. Builds that cannot be
    // compared count as not newer, and because the comparison is strict, the first of two equal
    // builds is kept.
    auto newer = [&](std::string const& build, std::string const* best) {
        return compareBuildNumbers(build, running).value_or(0) > 0 && (!best || compareBuildNumbers(build, *best).value_or(0) > 0);
    };
    UpdateFinding finding;
    AppcastItem const* best = nullptr;
    for (auto const& item : appcast.items) {
        if (forThisPerson(item.channel) && newer(item.version, best ? &best->version : nullptr))
            best = &item;
    }
    if (best) {
        // With build 15 skipped, an automatic check stays silent while the best is 15 or lower and
        // speaks up again at 16. A skipped value that cannot be compared hides nothing. This
        // returns before the rejected entries are looked at, so they are not reported in place of
        // the skipped build.
        if (criteria.kind == CheckKind::automatic && criteria.skippedBuild && compareBuildNumbers(best->version, *criteria.skippedBuild).value_or(1) <= 0)
            return finding;
        finding.offer = *best;
        return finding;
    }
    for (auto const& rejection : appcast.rejected) {
        if (!rejection.version.empty() && forThisPerson(rejection.channel)
            && newer(rejection.version, finding.refused ? &finding.refused->version : nullptr))
            finding.refused = rejection;
    }
    return finding;
}

Updater::Environment Updater::defaultEnvironment()
{
    Environment environment;
    environment.downloadDirectory = userCacheDirectory() / "vantrel-studio" / "updates";
    environment.runningVersion = BundleInfo::version();
    environment.runningBuild = BundleInfo::buildNumber();
    environment.transfer.userAgent = "Vantrel Studio/" + environment.runningVersion;
    environment.installPackage = [](VerifiedPackage package) {
        // This program runs the administrator's half: the one at this path now, also after an
        // earlier update replaced the file this process was started from.
        std::error_code ignored;
        std::string program = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
        // Linux adds this suffix to the link's target once the running file has been unlinked:
        // "/usr/bin/app (deleted)" is cut back to "/usr/bin/app", where the new program now lies.
        if (std::string_view replaced = " (deleted)"; program.ends_with(replaced))
            program.resize(program.size() - replaced.size());
        return installPackageAsAdministrator(std::move(program), std::move(package), runWithPkexec);
    };
    return environment;
}

Updater& Updater::shared()
{
    // Created at the first call and deliberately never deleted, so its tasks are not torn down by
    // static destruction at exit. The configuration and the keys are read only at that moment.
    static Updater* updater = new Updater(updateConfiguration(), BundleInfo::string("UpdatePublicKey").value_or(""), defaultEnvironment());
    return *updater;
}

Updater::Updater(UpdateConfiguration configuration, std::string const& publicKeys, Environment environment)
    : m_configuration(std::move(configuration))
    , m_keys(parseSigningKeys(publicKeys))
    , m_environment(std::move(environment))
{
    // Tested only when the configuration passed its own checks, so an earlier reason is not
    // overwritten. From here on, configured means that at least one key was parsed.
    if (m_configuration.configured && m_keys.empty()) {
        m_configuration.configured = false;
        m_configuration.reason = "the update public key is not a Base64 Ed25519 key";
    }
}

Updater::~Updater() = default;

void Updater::start()
{
    if (!m_configuration.configured || m_started)
        return;
    // Never reset, so a second start() cannot put another timer loop beside the first.
    m_started = true;
    m_tasks.spawn([this] { return checkEveryInterval(); });
}

Task<> Updater::checkEveryInterval()
{
    co_await sleepFor(m_environment.firstCheckDelay);
    while (true) {
        // Read at each check, so turning automatic checks off counts from the next one.
        bool automatic = Preferences::shared().boolean(PreferenceKey::updatesAutomaticChecks).value_or(true);
        // A check that falls due during another session is dropped, not queued; the next chance
        // comes after a full interval.
        if (automatic && !m_busy)
            co_await session(CheckKind::automatic);
        // The wait begins when the session ends, so the time spent on an offer or a download is
        // added to the interval.
        co_await sleepFor(m_environment.checkInterval);
    }
}

void Updater::checkForUpdates()
{
    if (!m_configuration.configured || m_busy)
        return;
    m_tasks.spawn([this] { return session(CheckKind::userStarted); });
}

// Only failures the person is waiting to hear about go to the presenter. Automatic checks, and
// those without a presenter, leave a line in the log.
void Updater::fail(CheckKind kind, std::string const& message)
{
    if (kind == CheckKind::userStarted && m_presenter)
        m_presenter->showFailure(message);
    else
        log::warning("Update check: " + message);
}

Task<> Updater::session(CheckKind kind)
{
    // The updater is busy from here until this task ends, whichever way: answered, failed, thrown
    // out of, or destroyed with the updater.
    struct EndBusy {
        // A reference to m_busy itself. It stays valid even when the updater is destroyed
        // mid-session, because m_tasks is the last member and ends before m_busy does.
        bool& busy;
        ~EndBusy() { busy = false; }
    } endBusy { m_busy };
    m_busy = true;
    // Keeps an exception from a check inside its session; for an automatic check it would
    // otherwise end the loop in checkEveryInterval() and no later check would run.
    try {
        co_await checkAndOffer(kind);
    } catch (std::exception const& error) {
        fail(kind, std::string("The update check stopped (") + error.what() + ").");
    }
}

Task<> Updater::checkAndOffer(CheckKind kind)
{
    // Fetched and read on a pool thread: a feed of megabytes costs the main loop nothing.
    auto fetch = [url = *m_configuration.feedURL, settings = m_environment.transfer]() -> Result<Appcast> {
        // Works on copies of the address and the settings, so the pool thread does not touch the
        // updater's members.
        auto feed = fetchUpdateFeed(url, settings);
        if (!feed)
            return Error { feed.error() };
        return parseAppcast(*feed);
    };
    auto appcast = co_await onBackground(std::move(fetch));
    if (!appcast) {
        fail(kind, appcast.error());
        co_return;
    }
    // A few lines say why entries were left out; a feed of thousands of them does not fill the log.
    constexpr size_t explained = 10;
    // With 2500 rejected entries this writes 10 lines, and the line after the loop counts the
    // other 2490.
    for (size_t index = 0; index < std::min(appcast->rejected.size(), explained); ++index) {
        auto const& rejection = appcast->rejected[index];
        log::warning("Update feed: an entry was left out (" + (rejection.version.empty() ? "no build" : "build " + rejection.version) + "): " + rejection.reason);
    }
    if (appcast->rejected.size() > explained)
        log::warning("Update feed: " + std::to_string(appcast->rejected.size() - explained) + " more entries were left out.");

    auto& preferences = Preferences::shared();
    UpdateCriteria criteria { m_environment.runningBuild, preferences.string(PreferenceKey::updatesSkippedVersion),
        std::string(trimmed(preferences.string(PreferenceKey::updatesChannel).value_or(""), spacesAndTabs)), kind };
    auto finding = chooseUpdate(*appcast, criteria);
    // Three outcomes without an offer: a newer release that was refused is named with its reason,
    // the person who asked hears that the app is up to date, and an automatic check that found
    // nothing stays silent.
    if (!finding.offer) {
        if (finding.refused) {
            std::string version = withBuild(finding.refused->shortVersion, finding.refused->version);
            if (kind == CheckKind::userStarted && m_presenter)
                m_presenter->showUpdateNotOffered(version, finding.refused->reason);
            else
                log::warning("Update check: version " + version + " is listed but cannot be offered safely: " + finding.refused->reason);
        } else if (kind == CheckKind::userStarted && m_presenter) {
            m_presenter->showUpToDate(m_environment.runningVersion, m_environment.runningBuild);
        }
        co_return;
    }
    if (!m_presenter)
        co_return;

    // Refers into "finding", which lives in this coroutine's frame and so outlasts the waits
    // below.
    auto const& item = *finding.offer;
    auto asking = ask({ item.shortVersion, item.version, m_environment.runningVersion, m_environment.runningBuild, item.description,
        item.releaseNotesURL });
    auto choice = co_await std::move(asking);
    switch (choice) {
    case UpdateChoice::install: {
        auto installing = install(item);
        co_await std::move(installing);
        break;
    }
    case UpdateChoice::skip:
        // Stores the build, not the display version, because chooseUpdate() compares builds. Only
        // automatic checks heed it; a check the person starts offers the same build again.
        Preferences::shared().setString(PreferenceKey::updatesSkippedVersion, item.version);
        break;
    case UpdateChoice::remindLater:
        break;
    }
}

Task<UpdateChoice> Updater::ask(UpdateOffer offer)
{
    auto answer = std::make_shared<OfferAnswer>();
    {
        // Only the presenter holds the callback, so its dropping the callback is seen here.
        auto once = std::make_shared<AnswerOnce>(answer);
        // Without a presenter nothing copies "once", so it is destroyed at the end of this block
        // and answers "remind me later". The wait below then finds its answer already given
        // instead of waiting for good.
        if (m_presenter)
            m_presenter->offerUpdate(offer, [once](UpdateChoice choice) { once->give(choice); });
    }
    co_await answer->given.wait();
    co_return answer->choice;
}

// Takes the chosen release through download, verification and installation, and returns at the
// first step that fails. Failures are reported as userStarted even after an automatic check,
// because the person chose to install.
Task<> Updater::install(AppcastItem item)
{
    if (auto made = ensureDirectory(m_environment.downloadDirectory); !made) {
        fail(CheckKind::userStarted, "The update could not be saved (" + made.error() + ").");
        co_return;
    }
    auto file = m_environment.downloadDirectory / updateFileName(item);
    // The unverified bytes stay under this name, so the final name is given only to a file that
    // has passed verification.
    auto partial = file;
    partial += ".part";

    auto state = std::make_shared<DownloadState>();
    StopTransferOnExit stopTransfer { state };
    if (m_presenter) {
        // The callback holds the state and not the updater, so the presenter may still call it
        // after this task has ended.
        m_presenter->downloadStarted(item.length, [state] {
            state->cancelledByPerson = true;
            state->stop = true;
        });
    }
    // Progress reaches the presenter only while this task runs, which the updater's scope bounds.
    auto report = [this, state, total = item.length](std::uint64_t received) {
        // The order of the test matters. A report already queued on the main loop may run after
        // the updater is gone; by then StopTransferOnExit has set the flag, so m_presenter is not
        // read through a dead "this".
        if (!state->stop && m_presenter)
            m_presenter->downloadProgressed(received, total);
    };
    auto download = [=, settings = m_environment.transfer] {
        // Progress goes to the main loop at most ten times a second, and once at the end.
        auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        // No count the transfer gives should equal this value, and "last" starts a second in the
        // past, so even a first report of 0 bytes goes out at once.
        std::uint64_t lastReported = UINT64_MAX;
        return downloadUpdate(item.enclosureURL, partial, item.length, settings, [&](std::uint64_t received) {
            auto now = std::chrono::steady_clock::now();
            // For a file of 1000 bytes, the report of 1000 goes out even 20 ms after the one
            // before it, so the progress reaches its end. A second call with 1000 is left out as a
            // repeat.
            if (received != lastReported && (now - last >= std::chrono::milliseconds(100) || received == item.length)) {
                last = now;
                lastReported = received;
                // The count is copied into the dispatched call, since the presenter is used on the
                // main thread only while this code runs on a pool thread.
                dispatch([report, received] { report(received); });
            }
            // False ends the transfer, either because its own flag was set or because the
            // background pool is shutting down.
            return !state->stop.load() && !background::draining();
        });
    };
    auto downloaded = co_await onBackground(std::move(download));
    if (!downloaded) {
        if (m_presenter)
            m_presenter->downloadEnded();
        // A cancelled download also comes back as an error, but the person already knows of it, so
        // only other failures are shown.
        if (!state->cancelledByPerson)
            fail(CheckKind::userStarted, downloaded.error());
        co_return;
    }

    // The whole file, its exact length and a signature by a trusted key, read through a mapping;
    // anything less is discarded.
    auto verify = [partial, file, item, keys = m_keys]() -> Result<void> {
        std::error_code ignored;
        if (auto verified = verifyUpdateFile(partial, item.length, item.signature, keys); !verified) {
            std::filesystem::remove(partial, ignored);
            return Error { verified.error() + " It was not installed and has been deleted." };
        }
        std::error_code error;
        // Both names are in the same folder, so this is a plain rename without a second copy of
        // the data. It comes after the check and puts the new file in place of an earlier download
        // of the same name.
        std::filesystem::rename(partial, file, error);
        if (error) {
            std::filesystem::remove(partial, ignored);
            return Error { "The update could not be saved (" + error.message() + ")." };
        }
        return {};
    };
    auto verified = co_await onBackground(std::move(verify));
    // Called only after verification, so the presenter's progress display also covers the time the
    // check takes. It comes before the failure message, as it does for a failed transfer.
    if (m_presenter)
        m_presenter->downloadEnded();
    if (!verified) {
        fail(CheckKind::userStarted, verified.error());
        co_return;
    }

    if (!isDebianPackage(item)) {
        if (m_presenter) {
            m_presenter->showDownloaded(file,
                "This update is not a Debian package, so Vantrel Studio cannot install it by itself. Its signature has been "
                "checked; install it the way you installed Vantrel Studio.");
        }
        co_return;
    }
    // Stands as the result when the environment provides no installPackage function.
    Result<void> installed = Error { "This build cannot install updates." };
    if (m_environment.installPackage) {
        auto installing = m_environment.installPackage({ file, item.length, item.signature });
        installed = co_await std::move(installing);
    }
    if (!installed) {
        fail(CheckKind::userStarted, installed.error());
        co_return;
    }
    if (m_presenter) {
        // The callback takes its own copy of restartApplication, so it does not need the updater
        // to be alive when the person answers, and a function that was never set is simply not
        // called.
        m_presenter->offerRestart(item.shortVersion, [restart = restartApplication] {
            if (restart)
                restart();
        });
    }
}

} // namespace vantrel
