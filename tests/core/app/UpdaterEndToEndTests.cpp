/*
 * Runs a complete Updater against a real https server on the loopback address, with a presenter
 * that records what it is told and answers for the person. The fixture publishes a package and a
 * feed, gives the updater its Publisher's key, and replaces the installing step with one that
 * records the file handed over. A check proceeds on the main loop, so a test starts it and then
 * pumps the loop until the updater is no longer busy. The presenter, the download folder and the
 * shared Preferences outlast the updaters made within a test, so the tests reset them between
 * cases. The last test needs no updater: it looks at the administrator step's command line and at
 * the message for each exit status.
 */
#include "core/platform/Preferences.h"
#include "core/app/Updater.h"
#include "core/runtime/Files.h"
#include "Publisher.h"
#include "support/ChildProcess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The updater's windows, answered as a person would answer them.
struct RecordingPresenter : UpdatePresenter {
    UpdateChoice answer = UpdateChoice::install;
    // Ways for an offer to end without a choice: unanswered returns and lets the callback be
    // destroyed uncalled, withAnError throws out of offerUpdate.
    enum class OfferGoesAway { no, unanswered, withAnError } offerGoesAway = OfferGoesAway::no;
    std::vector<UpdateOffer> offers;
    std::optional<std::uint64_t> downloadTotal;
    std::vector<std::uint64_t> progress;
    bool downloadEnded_ = false;
    bool cancelAtOnce = false;
    std::vector<std::string> failures;
    int upToDate = 0;
    // One string per release, joined as "version: reason", so a test can compare both in one go.
    std::vector<std::string> notOffered;
    std::optional<std::string> restartOffered;
    // Kept rather than called, so that a test decides when the person presses the button.
    std::function<void()> restart;
    std::optional<std::filesystem::path> shown;

    // Records the offer before anything else, so the count is right even when no answer follows.
    // The answer is copied into the dispatched call, so changing the field afterwards affects only
    // later offers.
    void offerUpdate(UpdateOffer const& offer, std::function<void(UpdateChoice)> choose) override
    {
        offers.push_back(offer);
        if (offerGoesAway == OfferGoesAway::unanswered)
            return;
        if (offerGoesAway == OfferGoesAway::withAnError)
            throw std::runtime_error("the window could not be made");
        // A person answers later, from the main loop.
        dispatch([choose = std::move(choose), answer = answer] { choose(answer); });
    }
    void downloadStarted(std::uint64_t total, std::function<void()> cancel) override
    {
        downloadTotal = total;
        // Cancels from inside the notification, before downloadStarted has returned, which is the
        // earliest moment a person's cancel could reach the updater.
        if (cancelAtOnce)
            cancel();
    }
    void downloadProgressed(std::uint64_t received, std::uint64_t) override { progress.push_back(received); }
    void downloadEnded() override { downloadEnded_ = true; }
    void showUpToDate(std::string const&, std::string const&) override { ++upToDate; }
    void showUpdateNotOffered(std::string const& version, std::string const& reason) override { notOffered.push_back(version + ": " + reason); }
    void showFailure(std::string const& message) override { failures.push_back(message); }
    void offerRestart(std::string const& version, std::function<void()> restart_) override
    {
        restartOffered = version;
        restart = std::move(restart_);
    }
    void showDownloaded(std::filesystem::path const& file, std::string const&) override { shown = file; }
};

// A loopback https server with a certificate made for this run, which only the updaters of these
// tests are told to trust.
class UpdateServer {
public:
    // The certificate and key must exist before the server starts, because their paths are its
    // arguments. Checks here are EXPECT, since the ASSERT macros return from the function and
    // cannot be used in a constructor.
    UpdateServer()
        : m_folder(makeTemporaryDirectory("served"))
    {
        // The key pair gets a folder of its own, apart from the one whose files are served.
        auto keys = makeTemporaryDirectory("certificate");
        m_certificate = keys / "certificate.pem";
        auto key = keys / "key.pem";
        // The key is left without a passphrase so the server can load it unattended. The address
        // is also given as an IP subjectAltName, because clients match an https address against
        // that field and not reliably against the common name.
        std::string command = "openssl req -x509 -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 2 -subj /CN=127.0.0.1"
                              " -addext subjectAltName=IP:127.0.0.1 -keyout '"
            + key.string() + "' -out '" + m_certificate.string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        m_process = std::make_unique<ChildProcess>(ChildProcess::Options {
            std::filesystem::path(VANTREL_SOURCE_DIR) / "tests/core/app/update_server.py", "update server",
            { m_folder.string(), m_certificate.string(), key.string() }, inheritedEnvironment() });
        // The server's first line of output is its port, so reading it also waits until the server
        // has got that far. Without a line the port stays 0 and the server's error output is shown
        // with the failure.
        auto line = m_process->nextLine();
        EXPECT_TRUE(line) << m_process->errors();
        m_port = line ? std::stoi(*line) : 0;
    }

    // The path is appended as it stands, so it may carry a prefix such as "slow/" or a query such
    // as "?id=2" that is not part of the name given to put().
    std::string url(std::string const& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + "/" + path; }
    std::filesystem::path const& certificate() const { return m_certificate; }
    void put(std::string const& name, std::string const& content) { writeFile(m_folder / name, content); }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_certificate;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

// libsodium must be initialised before this is called; SetUp does so first.
std::string randomBytes(size_t size)
{
    std::string bytes(size, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

// Builds one feed item whose versions all follow from the build: "2" gives sparkle:version 2 and
// the short version 0.2.0. The length and signature are whatever the caller passes, so they can
// disagree with the served file. Nothing is escaped: a quote or ampersand in an argument would
// damage the XML, while "more" is meant to be markup and lands directly inside the item.
std::string entry(std::string const& url, std::uint64_t length, std::string const& signature, std::string const& build = "2",
    std::string const& type = "application/vnd.debian.binary-package", std::string const& more = "")
{
    return "<item><title>Vantrel Studio 0." + build + ".0</title><description>Faster start.</description>" + more + "<enclosure url=\"" + url
        + "\" length=\"" + std::to_string(length) + "\" type=\"" + type + "\" sparkle:version=\"" + build + "\" sparkle:shortVersionString=\"0."
        + build + ".0\" sparkle:edSignature=\"" + signature + "\"/></item>";
}

// Takes items already rendered by entry(), joined in the order they should appear in the channel.
std::string feedOf(std::string const& entries)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:sparkle=\"https://vantrel.app/xml-namespaces/updates\">"
           "<channel>" + entries + "</channel></rss>\n";
}

std::string feed(std::string const& url, std::uint64_t length, std::string const& signature, std::string const& build = "2",
    std::string const& type = "application/vnd.debian.binary-package")
{
    return feedOf(entry(url, length, signature, build, type));
}

class UpdaterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // sodium_init returns 1 when the library was already initialised, as happens from the
        // second test on in one process, so only a negative result is a failure.
        ASSERT_GE(sodium_init(), 0);
        adoptMainThread();
        downloads = makeTemporaryDirectory("downloads");
        package = randomBytes(300 * 1024);
        server.put("vantrel-studio_0.2.0_amd64.deb", package);
        // The skipped build lives in the shared Preferences and not in the fixture; a "2" left by
        // another test would keep automatic checks from offering this test's build.
        Preferences::shared().remove(PreferenceKey::updatesSkippedVersion);
    }

    // Publishes the document under the one feed address, so an updater made earlier in the same
    // test would read the new document on its next check. The updater keeps pointers to the
    // presenter and the fixture and must be destroyed before them, which holds for the local
    // variables in the test bodies.
    std::unique_ptr<Updater> makeUpdater(std::string const& document, bool trustTestCertificate = true)
    {
        server.put("appcast.xml", document);
        UpdateConfiguration configuration;
        configuration.feedURL = server.url("appcast.xml");
        configuration.configured = true;
        Updater::Environment environment;
        // Left unset, the updater falls back on the system's authorities, which cannot vouch for a
        // certificate made a moment ago.
        if (trustTestCertificate)
            environment.transfer.authorityFile = server.certificate();
        // Short enough that the stalling download fails well within the 60 seconds checkAndWait
        // allows.
        environment.transfer.stallTimeout = std::chrono::seconds(2);
        environment.downloadDirectory = downloads;
        environment.runningVersion = "0.1.0";
        // Build 1 is running, so the default build "2" of entry() is newer and "1" is up to date.
        environment.runningBuild = "1";
        environment.firstCheckDelay = std::chrono::milliseconds(10);
        // Reads the file at the moment of handing over, so the record holds the bytes an installer
        // would have seen. The parameter hides the fixture's member of the same name. Success is
        // returned so that the updater goes on to offer the restart.
        environment.installPackage = [this](VerifiedPackage package) -> Task<Result<void>> {
            installed.push_back(readFile(package.file));
            installedPaths.push_back(package.file);
            co_return Result<void> {};
        };
        auto updater = std::make_unique<Updater>(configuration, publisher.key(), environment);
        updater->setPresenter(&presenter);
        return updater;
    }

    // Relies on the updater being busy before checkForUpdates returns; otherwise the wait would
    // end before the check had begun. A failed ASSERT leaves only this helper, so the calling test
    // still runs its own expectations.
    void checkAndWait(Updater& updater)
    {
        updater.checkForUpdates();
        ASSERT_TRUE(updater.busy());
        ASSERT_TRUE(runMainLoopUntil([&] { return !updater.busy(); }, std::chrono::seconds(60)));
    }

    // Directory order is unspecified, so compare the result directly only when at most one file is
    // expected.
    std::vector<std::filesystem::path> leftInDownloads() const
    {
        std::vector<std::filesystem::path> files;
        for (auto const& entry : std::filesystem::directory_iterator(downloads))
            files.push_back(entry.path());
        return files;
    }

    UpdateServer server;
    Publisher publisher;
    RecordingPresenter presenter;
    std::filesystem::path downloads;
    std::string package;
    // Contents of the files handed over; installedPaths holds their paths at the same index.
    std::vector<std::string> installed;
    std::vector<std::filesystem::path> installedPaths;
};

} // namespace

TEST_F(UpdaterEndToEnd, OffersDownloadsVerifiesAndHandsOver)
{
    auto updater = makeUpdater(feed(server.url("slow/vantrel-studio_0.2.0_amd64.deb"), package.size(), publisher.sign(package)));
    bool restarted = false;
    updater->restartApplication = [&] { restarted = true; };
    checkAndWait(*updater);

    ASSERT_TRUE(presenter.failures.empty()) << presenter.failures.front();
    ASSERT_EQ(presenter.offers.size(), 1u);
    EXPECT_EQ(presenter.offers[0].version, "0.2.0");
    EXPECT_EQ(presenter.offers[0].build, "2");
    EXPECT_EQ(presenter.offers[0].currentVersion, "0.1.0");
    EXPECT_EQ(presenter.offers[0].releaseNotes, "Faster start.");

    EXPECT_EQ(presenter.downloadTotal, package.size());
    // At least three reports show that progress is passed on during the transfer and not just at
    // its end.
    ASSERT_GE(presenter.progress.size(), 3u) << "the download arrives in pieces";
    EXPECT_TRUE(std::is_sorted(presenter.progress.begin(), presenter.progress.end()));
    EXPECT_EQ(presenter.progress.back(), package.size());
    EXPECT_TRUE(presenter.downloadEnded_);

    ASSERT_EQ(installed.size(), 1u);
    // Compared inside EXPECT_TRUE so that a failure does not print 300 KiB of random bytes.
    EXPECT_TRUE(installed[0] == package);
    EXPECT_EQ(installedPaths[0], downloads / "vantrel-studio_0.2.0_amd64.deb");
    // Exactly one entry means the package stayed for the installer and no partial file was left
    // beside it.
    EXPECT_EQ(leftInDownloads(), std::vector { downloads / "vantrel-studio_0.2.0_amd64.deb" });
    EXPECT_EQ(presenter.restartOffered, "0.2.0");
    // Calling an empty std::function throws, so the test stops here if no restart was handed over.
    ASSERT_TRUE(presenter.restart);
    presenter.restart();
    EXPECT_TRUE(restarted);
}

TEST_F(UpdaterEndToEnd, InstallsNothingThatFailsItsChecks)
{
    Publisher stranger;
    std::string const name = "vantrel-studio_0.2.0_amd64.deb";
    struct Case {
        char const* name;
        std::string url;
        // Added to the unsigned package size, where -1 wraps round to the intended result: 307200
        // becomes 307199 in the feed while the server still sends 307200 bytes.
        std::int64_t lengthChange;
        bool signedByStranger;
        std::string failure;
    };
    std::vector<Case> cases = {
        { "a signature by another key", server.url(name), 0, true, "not signed" },
        { "a feed length one byte too long", server.url(name), 1, false, "shorter" },
        { "a feed length one byte too short", server.url(name), -1, false, "longer" },
        { "a redirect to plain http", server.url("to-http/" + name), 0, false, "could not be downloaded" },
        { "a download that stalls", server.url("stall/" + name), 0, false, "could not be downloaded" },
        { "a missing file", server.url("missing.deb"), 0, false, "could not be downloaded" },
    };
    for (auto const& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Assigns to the same object, so the pointer given to setPresenter stays valid; it also
        // puts the answer back to install and drops any stored callback.
        presenter = {};
        installed.clear();
        // The stranger signs the very same bytes, so the key is all that differs from a good
        // signature.
        auto signature = testCase.signedByStranger ? stranger.sign(package) : publisher.sign(package);
        auto updater = makeUpdater(feed(testCase.url, package.size() + testCase.lengthChange, signature));
        checkAndWait(*updater);
        // Every case gets as far as an offer, because these faults show only once the download is
        // under way or complete.
        ASSERT_EQ(presenter.offers.size(), 1u);
        ASSERT_EQ(presenter.failures.size(), 1u);
        EXPECT_NE(presenter.failures[0].find(testCase.failure), std::string::npos) << presenter.failures[0];
        EXPECT_TRUE(installed.empty());
        EXPECT_FALSE(presenter.restartOffered);
        EXPECT_TRUE(leftInDownloads().empty()) << "a rejected download is deleted";
    }

    // A redirect to the same https server is followed.
    presenter = {};
    // The counterpart of the plain http case: it shows that redirects as such are not what gets
    // refused.
    auto updater = makeUpdater(feed(server.url("to-https/" + name), package.size(), publisher.sign(package)));
    checkAndWait(*updater);
    EXPECT_TRUE(presenter.failures.empty());
    EXPECT_EQ(installed.size(), 1u);
}

TEST_F(UpdaterEndToEnd, AnswersTheChecksAPersonStarts)
{
    auto signature = publisher.sign(package);
    auto url = server.url("vantrel-studio_0.2.0_amd64.deb");

    // The running build is the newest.
    auto current = makeUpdater(feed(url, package.size(), signature, "1"));
    checkAndWait(*current);
    EXPECT_EQ(presenter.upToDate, 1);
    EXPECT_TRUE(presenter.offers.empty());

    // The test certificate is trusted only where the updater is told to; the system's authorities
    // do not know it.
    presenter = {};
    auto untrusting = makeUpdater(feed(url, package.size(), signature), false);
    // The failure is expected at the feed, the first thing fetched, so no offer can come of it.
    checkAndWait(*untrusting);
    ASSERT_EQ(presenter.failures.size(), 1u);
    EXPECT_NE(presenter.failures[0].find("could not be fetched"), std::string::npos) << presenter.failures[0];
    EXPECT_TRUE(presenter.offers.empty());

    // A damaged feed says so.
    presenter = {};
    auto damaged = makeUpdater("<rss><channel><item>");
    checkAndWait(*damaged);
    ASSERT_EQ(presenter.failures.size(), 1u);
    EXPECT_NE(presenter.failures[0].find("not a readable XML document"), std::string::npos);

    // A download that is not a package is kept and shown, not installed.
    presenter = {};
    // The same bytes under another name, so the signature made for the package is valid here too
    // and only the announced type and the file name differ.
    server.put("vantrel-studio-0.2.0.tar.gz", package);
    auto archive = makeUpdater(feed(server.url("vantrel-studio-0.2.0.tar.gz"), package.size(), signature, "2", "application/gzip"));
    checkAndWait(*archive);
    EXPECT_TRUE(presenter.failures.empty());
    EXPECT_TRUE(installed.empty());
    EXPECT_EQ(presenter.shown, downloads / "vantrel-studio-0.2.0.tar.gz");

    // Cancelling the download removes what arrived.
    presenter = {};
    // The archive kept by the previous step must go, or the empty-folder check below would fail
    // whatever the cancel did.
    std::filesystem::remove(downloads / "vantrel-studio-0.2.0.tar.gz");
    // Has to follow the reset above, which sets it back to false.
    presenter.cancelAtOnce = true;
    auto cancelled = makeUpdater(feed(server.url("slow/vantrel-studio_0.2.0_amd64.deb"), package.size(), signature));
    checkAndWait(*cancelled);
    EXPECT_TRUE(presenter.failures.empty()) << "a cancel is no failure";
    EXPECT_TRUE(installed.empty());
    EXPECT_TRUE(leftInDownloads().empty());
}

TEST_F(UpdaterEndToEnd, SkippedVersionsAndAutomaticChecks)
{
    auto document = feed(server.url("vantrel-studio_0.2.0_amd64.deb"), package.size(), publisher.sign(package));
    presenter.answer = UpdateChoice::skip;
    auto updater = makeUpdater(document);
    checkAndWait(*updater);
    ASSERT_EQ(presenter.offers.size(), 1u);
    // The build number is what gets remembered, not the displayed version 0.2.0.
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::updatesSkippedVersion), "2");
    EXPECT_TRUE(installed.empty());

    // The automatic check a moment after launch does not offer the skipped build again.
    presenter = {};
    // A fresh updater knows of the skip only through Preferences, so this also shows that the
    // choice outlives the updater that asked.
    auto automatic = makeUpdater(document);
    automatic->start();
    // Waits for the check to begin and then for it to end. The updater is idle until its 10 ms
    // delay has passed, so waiting only for the end would succeed at once and prove nothing.
    EXPECT_TRUE(runMainLoopUntil([&] { return automatic->busy(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(runMainLoopUntil([&] { return !automatic->busy(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(presenter.offers.empty());
    EXPECT_EQ(presenter.upToDate, 0) << "an automatic check shows nothing when there is nothing new";

    // Asking shows it all the same; "Remind Me Later" leaves the skipped build as it was.
    presenter.answer = UpdateChoice::remindLater;
    checkAndWait(*automatic);
    EXPECT_EQ(presenter.offers.size(), 1u);
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::updatesSkippedVersion), "2");

    // With automatic checks off, the schedule checks nothing.
    Preferences::shared().setBoolean(PreferenceKey::updatesAutomaticChecks, false);
    // With the skip forgotten, build 2 would be offered if a check ran, so the switched-off
    // setting is the only thing holding it back.
    Preferences::shared().remove(PreferenceKey::updatesSkippedVersion);
    presenter = {};
    auto off = makeUpdater(document);
    off->start();
    // Fifty times the first-check delay, ample time for a scheduled check to show itself. A check
    // that had already finished would leave the updater idle but would have recorded an offer.
    runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(off->busy());
    EXPECT_TRUE(presenter.offers.empty());
    Preferences::shared().remove(PreferenceKey::updatesAutomaticChecks);
}

TEST_F(UpdaterEndToEnd, HandsOverEveryPackageUnderANameEndingInDeb)
{
    struct Case {
        std::string served;
        std::string path;
        std::string saved;
    };
    // A tilde in the name is kept. For "download?id=2" the query is dropped, and since the feed
    // calls the file a Debian package, "download" is saved as "download.deb". The two saved names
    // differ, so the first file may stay in the folder during the second case.
    for (auto const& [served, path, saved] : std::vector<Case> {
             { "vantrel-studio_0.2.0~rc1_amd64.deb", "vantrel-studio_0.2.0~rc1_amd64.deb", "vantrel-studio_0.2.0~rc1_amd64.deb" },
             { "download", "download?id=2", "download.deb" },
         }) {
        presenter = {};
        installedPaths.clear();
        server.put(served, package);
        auto updater = makeUpdater(feed(server.url(path), package.size(), publisher.sign(package)));
        checkAndWait(*updater);
        ASSERT_TRUE(presenter.failures.empty()) << presenter.failures.front();
        ASSERT_EQ(installedPaths.size(), 1u) << path;
        EXPECT_EQ(installedPaths[0], downloads / saved);
    }
}

TEST_F(UpdaterEndToEnd, ANewerReleaseThatCannotBeOfferedIsNamedNotHidden)
{
    auto signature = publisher.sign(package);
    auto plain = server.url("vantrel-studio_0.2.0_amd64.deb");
    // Nothing has to listen at this address: the release is turned down for its scheme, before any
    // download.
    auto insecure = "http://127.0.0.1:1/vantrel-studio_0.3.0_amd64.deb";
    struct Case {
        char const* name;
        std::string document;
        // Empty when no notice is expected; otherwise the text as the presenter joins it, with
        // "0.3.0 (3)" as the version.
        std::string notOffered;
        int upToDate;
    };
    // The last two cases also carry the http address yet expect no notice, only "up to date". A
    // release from a channel not chosen, or one no newer than the running build, must be passed
    // over silently whatever else is wrong with it.
    for (auto const& testCase : std::vector<Case> {
             { "an http download", feedOf(entry(insecure, package.size(), signature, "3")), "0.3.0 (3): its download is not at an https address", 0 },
             { "an unsigned one", feedOf(entry(plain, package.size(), "", "3")), "0.3.0 (3): its download is not signed", 0 },
             { "one of a channel not chosen", feedOf(entry(insecure, package.size(), signature, "3", "application/vnd.debian.binary-package",
                                                  "<sparkle:channel>beta</sparkle:channel>")),
                 "", 1 },
             { "one at the running build", feedOf(entry(insecure, package.size(), signature, "1")), "", 1 },
         }) {
        SCOPED_TRACE(testCase.name);
        presenter = {};
        auto updater = makeUpdater(testCase.document);
        checkAndWait(*updater);
        EXPECT_EQ(presenter.notOffered, testCase.notOffered.empty() ? std::vector<std::string> {} : std::vector { testCase.notOffered });
        EXPECT_EQ(presenter.upToDate, testCase.upToDate);
        EXPECT_TRUE(presenter.offers.empty());
        EXPECT_TRUE(presenter.failures.empty());
    }
}

TEST_F(UpdaterEndToEnd, OffersAChannelsReleasesOnlyToThoseWhoChoseIt)
{
    auto signature = publisher.sign(package);
    auto url = server.url("vantrel-studio_0.2.0_amd64.deb");
    // Build 2 belongs to no channel and build 3 to beta, so the build offered tells which items
    // were considered.
    auto document = feedOf(entry(url, package.size(), signature, "2")
        + entry(url, package.size(), signature, "3", "application/vnd.debian.binary-package", "<sparkle:channel>beta</sparkle:channel>"));
    struct Case {
        std::optional<std::string> channel;
        std::string offered;
    };
    // Choosing beta adds its releases to the plain ones, and the higher build, 3, wins. Spaces
    // around the name are ignored, an empty name counts as no channel, and a channel without
    // releases still gets build 2.
    for (auto const& [channel, offered] : std::vector<Case> { { std::nullopt, "2" }, { "beta", "3" }, { " beta ", "3" }, { "", "2" }, { "nightly", "2" } }) {
        presenter = {};
        // Ends the check without a download and without recording a skip that could affect the
        // next case.
        presenter.answer = UpdateChoice::remindLater;
        if (channel)
            Preferences::shared().setString(PreferenceKey::updatesChannel, *channel);
        else
            Preferences::shared().remove(PreferenceKey::updatesChannel);
        auto updater = makeUpdater(document);
        checkAndWait(*updater);
        ASSERT_EQ(presenter.offers.size(), 1u);
        EXPECT_EQ(presenter.offers[0].build, offered) << channel.value_or("no channel");
    }
    Preferences::shared().remove(PreferenceKey::updatesChannel);
}

TEST_F(UpdaterEndToEnd, EveryCheckEndsWhateverBecomesOfTheOffer)
{
    auto document = feed(server.url("vantrel-studio_0.2.0_amd64.deb"), package.size(), publisher.sign(package));
    using GoesAway = RecordingPresenter::OfferGoesAway;
    for (auto goesAway : { GoesAway::unanswered, GoesAway::withAnError }) {
        presenter = {};
        presenter.offerGoesAway = goesAway;
        auto updater = makeUpdater(document);
        updater->checkForUpdates();
        // Waits for the offer separately, so the shorter limit below measures only how soon the
        // updater recovers from losing its answer, not the time spent fetching the feed.
        ASSERT_TRUE(runMainLoopUntil([&] { return presenter.offers.size() == 1; }, std::chrono::seconds(30)));
        EXPECT_TRUE(runMainLoopUntil([&] { return !updater->busy(); }, std::chrono::seconds(5))) << "the updater stays busy for ever";
        EXPECT_TRUE(installed.empty());
        // An exception from the presenter is reported as a failure; an offer that merely vanishes
        // ends quietly, like a person closing the window.
        EXPECT_EQ(presenter.failures.size(), goesAway == GoesAway::withAnError ? 1u : 0u);

        // The next check runs.
        presenter.offerGoesAway = GoesAway::no;
        presenter.answer = UpdateChoice::remindLater;
        checkAndWait(*updater);
        // The presenter was not reset in between, so the count includes the lost offer.
        EXPECT_EQ(presenter.offers.size(), 2u);
    }
}

TEST_F(UpdaterEndToEnd, AnUpdaterThatGoesAwayStopsItsDownload)
{
    auto updater = makeUpdater(feed(server.url("slow/vantrel-studio_0.2.0_amd64.deb"), package.size(), publisher.sign(package)));
    updater->checkForUpdates();
    // The first progress report proves that the transfer is running, so the updater is destroyed
    // in the middle of it.
    ASSERT_TRUE(runMainLoopUntil([&] { return !presenter.progress.empty(); }, std::chrono::seconds(30)));
    updater.reset();
    // Counted after the destruction, so any later report makes the sizes differ.
    auto reported = presenter.progress.size();
    // The transfer notices within a piece or two, and removes what arrived.
    EXPECT_TRUE(runMainLoopUntil([&] { return leftInDownloads().empty(); }, std::chrono::seconds(10)));
    // Keeps the loop turning a little longer so that a report still queued would get its chance to
    // arrive.
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(presenter.progress.size(), reported) << "no progress reaches the presenter after its updater went";
    EXPECT_FALSE(presenter.downloadEnded_);
    EXPECT_TRUE(installed.empty());
}

// Takes the command by value so that it lives in the coroutine's frame; the string behind the
// pointer must outlive the task.
Task<int> recordedStep(int status, std::string* recorded, std::string command)
{
    *recorded = std::move(command);
    co_return status;
}

// The package and the step are taken by value and so stay alive while the installation is
// suspended. The outcome is set only when the installation has finished, which is what the test
// waits for.
Task<> installInto(std::optional<Result<void>>* outcome, VerifiedPackage package, AdministratorStep step)
{
    *outcome = co_await installPackageAsAdministrator("/opt/vantrel studio/bin/vantrel-studio", package, std::move(step));
}

TEST(UpdateInstallation, TellsWhyTheAdministratorStepFailed)
{
    adoptMainThread();
    // A stand-in for the administrator step: here, as root, pkexec would install without asking.
    struct Case {
        int status;
        std::string message;
    };
    // The path holds a space and an apostrophe and the signature has characters outside letters
    // and digits, so the quoting of the command is put to work.
    VerifiedPackage const package { "/tmp/my updates/it's.deb", 4096, "c2ln+/=" };
    // Pairs each exit status of the step with the full message; an empty one means success. Both
    // -1 and 64 are told as a step that could not start.
    for (auto const& [status, message] : std::vector<Case> {
             { 0, "" },
             { 126, "The administrator password was not given, so the update was not installed." },
             { 127, "This desktop has no way to ask for the administrator password (no authentication agent), so the update was not installed." },
             { -1, "The administrator step could not start, so the update was not installed." },
             { 64, "The administrator step could not start, so the update was not installed." },
             { 65, "The update was not installed: the copy made for the administrator is not the download that was checked, so it may have "
                   "been changed on this computer." },
             { 74, "The update could not be copied into the administrator's folder, so it was not installed; the download is kept at "
                   "/tmp/my updates/it's.deb." },
             { 77, "The update was not installed: Vantrel Studio's own files may be changed by users other than the administrator, so its "
                   "update keys are not trusted." },
             { 69, "This computer has no apt-get, so the update was not installed; the download is kept at /tmp/my updates/it's.deb." },
             { 100, "The package manager could not install the update; the download is kept at /tmp/my updates/it's.deb." } }) {
        std::optional<Result<void>> outcome;
        std::string command;
        // Declared last and so destroyed first, before the outcome and command that its task
        // points to.
        TaskScope scope;
        scope.spawn([&, status = status] {
            return installInto(&outcome, package, [&command, status](std::string run) { return recordedStep(status, &command, std::move(run)); });
        });
        ASSERT_TRUE(runMainLoopUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome->ok() ? "" : outcome->error(), message) << status;
        // Single quotes cannot hold an apostrophe, so "it's.deb" closes the quotes, adds an
        // escaped apostrophe and opens them again: it'\''s.deb. The length is plain digits and
        // stands bare. The command is the same for every status, since it is built before the step
        // runs.
        EXPECT_EQ(command, "'/opt/vantrel studio/bin/vantrel-studio' --install-update '/tmp/my updates/it'\\''s.deb' 4096 'c2ln+/='")
            << "every word is quoted for the shell";
    }
}
