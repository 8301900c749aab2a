/*
 * Exercises the preferences store against real files on disk: typed reads, immediate writes,
 * damaged or unreadable files, links, hand edits and concurrent use, along with lookups in the
 * bundle's info.json. The cases that write put their starting content in a temporary folder, drive
 * one Preferences object and then judge the result from the disk, often through a second object on
 * the same path, so that a value held merely in memory cannot pass. Trouble with a file is
 * collected through takeProblem, which hands a notice over once. UnreadableFile may run its checks
 * in a forked child, so those report text instead of using test assertions. The bundle cases share
 * one process-wide resources directory and set it before they read.
 */
#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/runtime/Files.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

mode_t modeOf(std::filesystem::path const& path)
{
    // The zeroed start means a path that does not exist yields 0, which matches neither 0600 nor
    // 0700. stat follows symbolic links, so a link would report the mode of its target.
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST(Preferences, LivesInTheUserConfigFolder)
{
    // XDG_CONFIG_HOME has to be set by the time this runs, since a path cannot be built from a
    // null pointer.
    EXPECT_EQ(Preferences::defaultFile(),
        std::filesystem::path(getenv("XDG_CONFIG_HOME")) / "vantrel-studio" / "preferences.json");
}

TEST(Preferences, TypedReadsAreAbsentForMissingKeysAndOtherTypes)
{
    auto folder = makeTemporaryDirectory();
    writeFile(folder / "preferences.json", R"({"web.zoom":"big","mode":"cloud","cloud.base":"","flag":true,"n":2})");
    Preferences preferences(folder / "preferences.json");
    EXPECT_EQ(preferences.number("web.zoom"), std::nullopt);
    EXPECT_EQ(preferences.string("web.zoom"), "big");
    EXPECT_EQ(preferences.string("mode"), "cloud");
    // An empty string that is stored stays distinct from a missing key, which gives nullopt.
    EXPECT_EQ(preferences.string("cloud.base"), "");
    EXPECT_EQ(preferences.string("missing"), std::nullopt);
    EXPECT_EQ(preferences.boolean("flag"), true);
    EXPECT_EQ(preferences.string("flag"), std::nullopt);
    // JSON's integer 2 has to come back through number() as well, as the double 2.0.
    EXPECT_EQ(preferences.number("n"), 2.0);
}

TEST(Preferences, WritesReachTheDiskAtOnceWithPrivateModes)
{
    // Neither "nested" nor the folder below it exists yet, so the first write has to create the
    // whole path.
    auto folder = makeTemporaryDirectory() / "nested" / "vantrel-studio";
    auto file = folder / "preferences.json";
    {
        // The inner scope ends this object before the file is examined, so the checks below rest
        // on the disk alone.
        Preferences preferences(file);
        preferences.setNumber("web.zoom", 1.25);
        preferences.setString("mode", "local");
        preferences.setBoolean("flag", false);
        // Removing the key must leave it absent; a stored false would read back as false rather
        // than nullopt.
        preferences.remove("flag");
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    Preferences reread(file);
    EXPECT_EQ(reread.number("web.zoom"), 1.25);
    EXPECT_EQ(reread.string("mode"), "local");
    EXPECT_EQ(reread.boolean("flag"), std::nullopt);
    // Nothing but the file itself is left in the folder (no temporary files).
    int entries = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, 1);
}

// Launching sets the stored theme and the like again; that must not rewrite the file each time.
TEST(Preferences, SettingAValueAlreadyStoredWritesNothing)
{
    auto folder = makeTemporaryDirectory();
    auto file = folder / "preferences.json";
    // The zoom is stored as the integer 1 and set below as 1.0. The two must count as equal, or
    // the call would write the file again although nothing changed.
    writeFile(file, R"({"web.theme":"dark","web.zoom":1})");
    struct stat before {};
    stat(file.c_str(), &before);
    Preferences preferences(file);
    preferences.setString("web.theme", "dark");
    preferences.setNumber("web.zoom", 1.0);
    preferences.remove("absent");
    struct stat after {};
    stat(file.c_str(), &after);
    // Replacing a file by renaming a new one over it gives the path another inode, so an equal
    // inode shows that this did not happen. The comparison of the text below also catches a
    // rewrite in place that changes the formatting.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(readWholeFile(file), R"({"web.theme":"dark","web.zoom":1})");

    // A real change must still get through, which shows that the calls above were skipped for
    // their equal values and not because writing had stopped.
    preferences.setString("web.theme", "light");
    EXPECT_EQ(Preferences(file).string("web.theme"), "light");
}

TEST(Preferences, ADamagedFileReadsAsEmptyAndIsKeptAsideOnce)
{
    // Past a megabyte a file is no preferences file of the app's, whatever it holds.
    std::string const oversized = R"({"pad":")" + std::string(1 << 20, 'x') + R"("})";
    // The four kinds differ: broken syntax, two valid JSON values that are no object, and a valid
    // object that is too large. The last one has 8 + 1048576 + 2 = 1048586 bytes, ten past the
    // megabyte, so its size alone makes it count as damaged.
    for (std::string damaged : { std::string("not json {"), std::string("[1, 2, 3]"), std::string("\"text\""), oversized }) {
        // Twenty characters identify the case without printing a megabyte when a check fails.
        SCOPED_TRACE(damaged.substr(0, 20));
        auto folder = makeTemporaryDirectory();
        auto file = folder / "preferences.json";
        writeFile(file, damaged);
        Preferences preferences(file);
        EXPECT_EQ(preferences.string("mode"), std::nullopt);
        auto copy = folder / "preferences.json.bad.1";
        EXPECT_EQ(readFile(copy), damaged);
        // The damaged file is moved and not copied, which leaves the original name free for the
        // next write.
        EXPECT_FALSE(std::filesystem::exists(file));
        auto problem = preferences.takeProblem();
        // This has to be an ASSERT: the lines below dereference the optional, so the test must
        // stop here when it is empty.
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->kind, PreferencesProblem::Kind::damaged);
        EXPECT_EQ(problem->file, copy);
        EXPECT_EQ(problem->message(), "Your settings could not be read and were reset. The unreadable file was kept as " + copy.string() + ".");
        EXPECT_EQ(preferences.takeProblem(), std::nullopt) << "told once";
        // The write after the reset creates a new file under the original name and must not touch
        // the copy.
        preferences.setString("mode", "cloud");
        EXPECT_EQ(readFile(copy), damaged);
        EXPECT_EQ(Preferences(file).string("mode"), "cloud");
    }
}

TEST(Preferences, EveryDamagedFileGetsACopyOfItsOwn)
{
    auto folder = makeTemporaryDirectory();
    auto file = folder / "preferences.json";
    // A copy an earlier version made under the old name stays as it is.
    writeFile(folder / "preferences.json.bad", "oldest");
    Preferences preferences(file);
    // Every round finds the original name free again, because the previous damaged file was moved
    // away. The number rises with the copies already there: "first {" goes to .bad.1, "second {"
    // to .bad.2 and "third {" to .bad.3, while the unnumbered .bad takes no part in the counting.
    for (std::string damaged : { "first {", "second {", "third {" }) {
        writeFile(file, damaged);
        // The same object stays in use, so it has to be told to look at the disk again.
        preferences.reload();
        EXPECT_EQ(preferences.string("mode"), std::nullopt);
    }
    // Only the last copy is still to be told about; every one is kept.
    EXPECT_EQ(preferences.takeProblem()->file, folder / "preferences.json.bad.3");
    EXPECT_EQ(readFile(folder / "preferences.json.bad"), "oldest");
    EXPECT_EQ(readFile(folder / "preferences.json.bad.1"), "first {");
    EXPECT_EQ(readFile(folder / "preferences.json.bad.2"), "second {");
    EXPECT_EQ(readFile(folder / "preferences.json.bad.3"), "third {");

    // A sound file again: nothing to tell.
    writeFile(file, R"({"mode": "local"})");
    preferences.reload();
    EXPECT_EQ(preferences.string("mode"), "local");
    EXPECT_EQ(preferences.takeProblem(), std::nullopt);
}

TEST(Preferences, SafeFromManyThreadsAtOnce)
{
    auto file = makeTemporaryDirectory() / "preferences.json";
    Preferences preferences(file);
    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index) {
        // Eight threads share one object. Each writes a key of its own, so the final values do not
        // depend on how the threads interleave, while the reads of key0 run against the writes of
        // thread 0.
        threads.emplace_back([&, index] {
            for (int round = 0; round < 25; ++round) {
                preferences.setNumber("key" + std::to_string(index), round);
                (void)preferences.number("key0");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Rounds run from 0 to 24, so 24 must be on disk for all eight keys. A write that started from
    // an outdated state would drop or turn back another thread's key and show up here.
    Preferences reread(file);
    for (int index = 0; index < 8; ++index)
        EXPECT_EQ(reread.number("key" + std::to_string(index)), 24.0);
}

TEST(BundleInfo, ReadsStringsFromInfoJsonAndTreatsOtherTypesAsAbsent)
{
    auto folder = makeTemporaryDirectory();
    writeFile(folder / "info.json", R"({"CFBundleShortVersionString":"1.2.3","CFBundleVersion":42,"VantrelCloudBase":""})");
    BundleInfo::setResourcesDirectory(folder);
    EXPECT_EQ(BundleInfo::version(), "1.2.3");
    // The number 42 is not turned into the text "42"; a value of another type reads as absent.
    EXPECT_EQ(BundleInfo::string("CFBundleVersion"), std::nullopt);
    EXPECT_EQ(BundleInfo::string("VantrelCloudBase"), "");
    EXPECT_EQ(BundleInfo::string("UpdateFeedURL"), std::nullopt);

    // The new folder has no info.json, so values read from the previous folder must not linger
    // after the switch.
    BundleInfo::setResourcesDirectory(makeTemporaryDirectory());
    EXPECT_EQ(BundleInfo::string("CFBundleShortVersionString"), std::nullopt);
}

TEST(BundleInfo, TheStagedTreeCarriesTheBuildSettings)
{
    // The staged tree has to be in place before this test runs, as the values come from its own
    // info.json.
    BundleInfo::setResourcesDirectory(std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio");
    EXPECT_FALSE(BundleInfo::version().empty());
    EXPECT_FALSE(BundleInfo::buildNumber().empty());
    auto cloud = BundleInfo::string("VantrelCloudBase");
    ASSERT_TRUE(cloud);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(cloud->rfind("https://", 0), 0u);
    EXPECT_EQ(BundleInfo::string("UpdateFeedURL"), "");
}

TEST(Preferences, TextThatIsNotUtf8IsStoredWithReplacementCharacters)
{
    auto file = makeTemporaryDirectory() / "preferences.json";
    Preferences preferences(file);
    preferences.setString("cloud.base", "https://bad\xff");
    Preferences reread(file);
    // The byte FF can never occur in UTF-8. It is replaced by U+FFFD, whose encoding is the three
    // bytes EF BF BD, and the text before it is kept.
    EXPECT_EQ(reread.string("cloud.base"), "https://bad\xEF\xBF\xBD");
}

namespace {

// What a check found wrong, one line per fault; empty when everything held.
using Findings = std::string;

// Collects faults as text because the checks may run in a forked child, where a failed test
// assertion would be recorded in the child's memory and never reach the parent's result.
void expectThat(Findings& findings, bool held, std::string const& what)
{
    if (!held)
        findings += what + "\n";
}

// A preferences file the user cannot read but whose folder is the user's: what a launch with sudo
// leaves behind. Root reads every file, so as root the check runs in a child process as the user
// nobody, in a folder of nobody's, with the file owned by root and private to it.
struct UnreadableFile {
    std::filesystem::path folder;
    std::filesystem::path file;

    explicit UnreadableFile(std::string const& content)
    {
        if (geteuid() == 0) {
            // The test root is private to root; nobody needs a way in.
            std::string pattern = "/tmp/vantrel-unreadable.XXXXXX";
            // mkdtemp writes the chosen name over the X's, so it needs a modifiable buffer and not
            // a literal.
            folder = mkdtemp(pattern.data());
            // Moving a file aside and creating a new one take write permission on the folder, not
            // on the file. Nobody therefore owns the folder, while the file made below stays
            // root's.
            chown(folder.c_str(), nobody, nobody);
        } else {
            folder = makeTemporaryDirectory("unreadable");
        }
        file = folder / "preferences.json";
        writeFile(file, content, 0600);
        // For an ordinary user, mode 0 takes away even the owner's read access; the folder stays
        // writable, so the file can still be renamed.
        if (geteuid() != 0)
            chmod(file.c_str(), 0);
    }
    ~UnreadableFile()
    {
        // Taking an error code keeps remove_all from throwing out of the destructor.
        std::error_code error;
        if (geteuid() == 0)
            std::filesystem::remove_all(folder, error);
        else
            chmod(file.c_str(), 0600);
    }

    Findings check(std::function<Findings()> const& checks) const
    {
        if (geteuid() != 0)
            return checks();
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return "no pipe\n";
        // Giving up root cannot be undone, so a child does it and the parent stays root, able to
        // read the copy and delete the folder afterwards. Changes to files are visible to both;
        // changes to variables in the child are not.
        pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            // The group has to change first: once the user id is no longer root's, setgid would be
            // refused.
            Findings findings = setgid(nobody) == 0 && setuid(nobody) == 0 ? checks() : "could not become nobody\n";
            // An empty result is sent as "ok", so that a child that died before writing can be
            // told from one whose checks all held.
            [[maybe_unused]] bool written = writeAll(pipeEnds[1], findings.empty() ? "ok" : findings);
            // _exit leaves without the exit handlers and buffered output inherited from the
            // parent, and keeps the child from running on into the remaining tests.
            _exit(0);
        }
        // The parent must close its own writing end, or the loop below would never see the end of
        // the pipe.
        close(pipeEnds[1]);
        std::string told;
        char buffer[512];
        for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            told.append(buffer, static_cast<size_t>(got));
        close(pipeEnds[0]);
        waitpid(child, nullptr, 0);
        // "ok" becomes the empty string that stands for success, silence becomes a fault of its
        // own, and other text is passed on as the list of faults.
        return told == "ok" ? "" : told.empty() ? "the check ended without a word\n" : told;
    }

    static constexpr uid_t nobody = 65534;
};

} // namespace

TEST(Preferences, AFileThatCannotBeReadIsKeptUntilTheUserChangesAValue)
{
    std::string const stored = R"({"mode":"cloud","engine.devCommand":"make run","web.zoom":1.3})";
    UnreadableFile unreadable(stored);
    auto const file = unreadable.file;
    auto const copy = unreadable.folder / "preferences.json.bad.1";
    Findings findings = unreadable.check([&] {
        Findings found;
        Preferences preferences(file);
        expectThat(found, !preferences.string("mode"), "an unreadable file reads as empty");
        auto problem = preferences.takeProblem();
        expectThat(found, problem && problem->kind == PreferencesProblem::Kind::unreadable, "the user is told");
        expectThat(found, problem && problem->file == file, "the notice names the file");
        expectThat(found, problem && problem->message().find("Permission denied") != std::string::npos,
            "the notice says why: " + (problem ? problem->message() : ""));
        expectThat(found, !preferences.takeProblem(), "told once");
        expectThat(found, !std::filesystem::exists(copy), "nothing moves while the user changes nothing");

        // The user changes a value: the unreadable file goes aside first, then the change is written.
        preferences.setNumber("web.zoom", 1.5);
        expectThat(found, std::filesystem::exists(copy), "the unreadable file is kept aside before the write");
        expectThat(found, Preferences(file).number("web.zoom") == 1.5, "the change is written");
        expectThat(found, !Preferences(file).string("mode"), "nothing of the unreadable file is guessed");
        expectThat(found, !preferences.takeProblem(), "nothing more to tell");
        return found;
    });
    // Only the returned text and the files on disk outlive the child, so the parent checks just
    // these two.
    EXPECT_EQ(findings, "");
    EXPECT_EQ(readFile(copy), stored) << "every byte the user had is kept";
}

TEST(Preferences, AFileThatIsNoRegularFileIsReadWithoutWaitingAndKeptUntilItCanBeRead)
{
    auto folder = makeTemporaryDirectory();
    auto file = folder / "preferences.json";
    // Opening a pipe for reading would wait for a writer for ever.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    Preferences preferences(file);
    EXPECT_EQ(preferences.string("mode"), std::nullopt);
    auto problem = preferences.takeProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->kind, PreferencesProblem::Kind::unreadable);
    EXPECT_EQ(problem->message(),
        "Your settings could not be read (" + file.string() + " is not a regular file), so this run uses the defaults. "
        "The file is left as it is until you change a setting; then it is kept aside first.");
    EXPECT_TRUE(std::filesystem::is_fifo(file));

    // The file is mended by hand before the next change: the change goes into it.
    auto mended = folder / "mended.json";
    writeFile(mended, R"({"mode":"cloud"})");
    // The sound file is written beside the pipe and renamed over it, because opening the pipe
    // itself for writing would wait for a reader.
    std::filesystem::rename(mended, file);
    // The setter looks at the disk again before it writes, so "mode" from the mended file
    // survives, and with a readable file there is nothing to keep aside.
    preferences.setNumber("web.zoom", 2.0);
    Preferences reread(file);
    EXPECT_EQ(reread.string("mode"), "cloud");
    EXPECT_EQ(reread.number("web.zoom"), 2.0);
    EXPECT_FALSE(std::filesystem::exists(folder / "preferences.json.bad.1"));
}

TEST(Preferences, HandEditsMadeWhileTheAppRunsSurviveItsNextChange)
{
    auto folder = makeTemporaryDirectory();
    auto file = folder / "preferences.json";
    writeFile(file, R"({"mode":"local","web.theme":"dark","web.zoom":1.2})");
    Preferences preferences(file);
    EXPECT_EQ(preferences.string("mode"), "local");

    // By hand: a new key, a changed value and a removed key.
    writeFile(file, R"({"mode":"cloud","web.zoom":1.2,"engine.devCommand":"npm run dev"})");
    // The change is applied to what the file holds now, not to what was read at the start: mode
    // becomes "cloud", the new command stays, web.theme does not come back from memory, and only
    // the zoom goes from 1.2 to 1.5.
    preferences.setNumber("web.zoom", 1.5);
    Preferences reread(file);
    EXPECT_EQ(reread.string("engine.devCommand"), "npm run dev");
    EXPECT_EQ(reread.string("mode"), "cloud");
    EXPECT_EQ(reread.string("web.theme"), std::nullopt);
    EXPECT_EQ(reread.number("web.zoom"), 1.5);
    // The app sees the file as it wrote it.
    EXPECT_EQ(preferences.string("engine.devCommand"), "npm run dev");

    // A hand edit that broke the file: it is kept aside, and the app's own values go on.
    writeFile(file, R"({"mode":"cloud", "engine.devCommand": "npm run)");
    // Here the disk offers nothing to merge with, so the values in memory are written along with
    // the new one. They include "npm run dev", which the object took over from the earlier hand
    // edit.
    preferences.setString("llm.backend", "api");
    EXPECT_EQ(readFile(folder / "preferences.json.bad.1"), R"({"mode":"cloud", "engine.devCommand": "npm run)");
    Preferences afterDamage(file);
    EXPECT_EQ(afterDamage.string("llm.backend"), "api");
    EXPECT_EQ(afterDamage.string("engine.devCommand"), "npm run dev");
    auto problem = preferences.takeProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->kind, PreferencesProblem::Kind::damaged);
    EXPECT_EQ(problem->file, folder / "preferences.json.bad.1");
}

TEST(Preferences, ALinkedFileIsWrittenThroughTheLinkInTheTargetsFolder)
{
    struct Case {
        char const* name;
        // Makes the link at `file` to a target inside `dotfiles`, and returns the target.
        std::function<std::filesystem::path(std::filesystem::path const& file, std::filesystem::path const& dotfiles)> link;
        char const* before; // the target's content, or nothing when it does not exist yet
    };
    Case const cases[] = {
        { "relative link", [](auto const& file, auto const& dotfiles) {
             // A relative link is resolved from the folder that holds it, not from the working
             // directory. Here it reads ../../dotfiles/vantrel.json, two levels up from
             // config/vantrel-studio.
             std::filesystem::create_symlink(std::filesystem::relative(dotfiles / "vantrel.json", file.parent_path()), file);
             return dotfiles / "vantrel.json";
         }, R"({"mode":"cloud"})" },
        { "absolute link to a link", [](auto const& file, auto const& dotfiles) {
             // Two hops: the first link is absolute, the second is relative to dotfiles. Stopping
             // after one hop would replace current.json, which is itself a link.
             std::filesystem::create_symlink(dotfiles / "current.json", file);
             std::filesystem::create_symlink("vantrel.json", dotfiles / "current.json");
             return dotfiles / "vantrel.json";
         }, R"({"mode":"cloud"})" },
        { "link to a file still to come", [](auto const& file, auto const& dotfiles) {
             // A link may be made before its target exists; the first write then has to create the
             // target and not a file in the link's place.
             std::filesystem::create_symlink(dotfiles / "vantrel.json", file);
             return dotfiles / "vantrel.json";
         }, nullptr },
        { "link to a damaged file", [](auto const& file, auto const& dotfiles) {
             std::filesystem::create_symlink(dotfiles / "vantrel.json", file);
             return dotfiles / "vantrel.json";
         }, "{ damaged" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        auto root = makeTemporaryDirectory();
        auto config = root / "config" / "vantrel-studio";
        auto dotfiles = root / "dotfiles";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(dotfiles);
        auto file = config / "preferences.json";
        auto target = test.link(file, dotfiles);
        if (test.before)
            writeFile(target, test.before);

        Preferences preferences(file);
        preferences.setNumber("web.zoom", 1.4);

        // Renaming a new file onto the link's own path would replace the link and leave the target
        // with its old content.
        EXPECT_TRUE(std::filesystem::is_symlink(file)) << "the link stays a link";
        EXPECT_EQ(Preferences(target).number("web.zoom"), 1.4);
        // The two cases that start with a sound file must keep "cloud"; the missing and the
        // damaged target have no mode to keep.
        EXPECT_EQ(Preferences(target).string("mode"),
            test.before && std::string_view(test.before).starts_with(R"({"mode")") ? std::optional<std::string>("cloud") : std::nullopt);
        EXPECT_EQ(modeOf(target), 0600u);
        if (test.before && std::string_view(test.before) == "{ damaged") {
            EXPECT_EQ(readFile(target.string() + ".bad.1"), "{ damaged") << "kept aside beside its target";
            EXPECT_EQ(preferences.takeProblem()->file, target.string() + ".bad.1");
        }
        // The temporary file was made beside the target and renamed there: nothing else is left.
        std::vector<std::string> left;
        for (auto const& folder : { config, dotfiles })
            for (auto const& entry : std::filesystem::directory_iterator(folder))
                left.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to compare with the
        // lists below, which are written in sorted order.
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected { "preferences.json", "vantrel.json" };
        if (std::string_view(test.name) == "absolute link to a link")
            expected = { "current.json", "preferences.json", "vantrel.json" };
        if (test.before && std::string_view(test.before) == "{ damaged")
            expected = { "preferences.json", "vantrel.json", "vantrel.json.bad.1" };
        EXPECT_EQ(left, expected);
    }
}
