/*
 * Checks Preferences against real files in temporary folders, and BundleInfo against written and
 * staged info.json files. A test often writes through one Preferences object and reads through a
 * second one on the same path, so that the values must have come from the disk and not from
 * memory. The damage tests follow a broken file from its discovery on load, through the numbered
 * copy, to the single report by takeDamagedCopy. BundleInfo keeps its folder in static state, so
 * its tests set the folder before they read.
 */
#include "core/app/BundleInfo.h"
#include "core/app/Preferences.h"
#include "core/runtime/Files.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The mask keeps the permission bits and drops the file type, so a regular file's 0100600 compares
// as 0600.
mode_t modeOf(std::filesystem::path const& path)
{
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST(Preferences, LivesInTheUserConfigFolder)
{
    // XDG_CONFIG_HOME must be set for the test run, since a path cannot be built from a null
    // pointer.
    EXPECT_EQ(Preferences::defaultFile(),
        std::filesystem::path(getenv("XDG_CONFIG_HOME")) / "vantrel-studio" / "preferences.json");
}

TEST(Preferences, TypedReadsAreAbsentForMissingKeysAndOtherTypes)
{
    auto folder = makeTemporaryDirectory();
    // Pairs each type with a reader of another type. Nothing is converted: "big" is no number and
    // true is no string.
    writeFile(folder / "preferences.json", R"({"web.zoom":"big","mode":"cloud","cloud.base":"","flag":true,"n":2})");
    Preferences preferences(folder / "preferences.json");
    EXPECT_EQ(preferences.number("web.zoom"), std::nullopt);
    EXPECT_EQ(preferences.string("web.zoom"), "big");
    EXPECT_EQ(preferences.string("mode"), "cloud");
    // An empty string is a stored value and is told apart from a missing key.
    EXPECT_EQ(preferences.string("cloud.base"), "");
    EXPECT_EQ(preferences.string("missing"), std::nullopt);
    EXPECT_EQ(preferences.boolean("flag"), true);
    EXPECT_EQ(preferences.string("flag"), std::nullopt);
    EXPECT_EQ(preferences.number("n"), 2.0);
}

TEST(Preferences, WritesReachTheDiskAtOnceWithPrivateModes)
{
    // Neither of the two inner folders exists yet, so the first write has to create them.
    auto folder = makeTemporaryDirectory() / "nested" / "vantrel-studio";
    auto file = folder / "preferences.json";
    {
        Preferences preferences(file);
        preferences.setNumber("web.zoom", 1.25);
        preferences.setString("mode", "local");
        preferences.setBoolean("flag", false);
        // Removes a key that was written a moment before; the second object below must not find
        // it.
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
    writeFile(file, R"({"web.theme":"dark","web.zoom":1})");
    struct stat before {};
    // Replacing a file by renaming a new one over it gives the path another inode. The inode
    // therefore shows a replacement, and the text compared below shows a rewrite in place.
    stat(file.c_str(), &before);
    Preferences preferences(file);
    preferences.setString("web.theme", "dark");
    // The file holds the integer 1 and the call passes 1.0. They count as equal, so the text keeps
    // its "1".
    preferences.setNumber("web.zoom", 1.0);
    preferences.remove("absent");
    struct stat after {};
    stat(file.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(readWholeFile(file), R"({"web.theme":"dark","web.zoom":1})");

    preferences.setString("web.theme", "light");
    EXPECT_EQ(Preferences(file).string("web.theme"), "light");
}

TEST(Preferences, ADamagedFileReadsAsEmptyAndIsKeptAsideOnce)
{
    // The first text is not JSON at all. The other two are valid JSON, but their root is no
    // object, and that counts as damage too.
    for (std::string damaged : { "not json {", "[1, 2, 3]", "\"text\"" }) {
        SCOPED_TRACE(damaged);
        auto folder = makeTemporaryDirectory();
        auto file = folder / "preferences.json";
        writeFile(file, damaged);
        Preferences preferences(file);
        EXPECT_EQ(preferences.string("mode"), std::nullopt);
        auto copy = folder / "preferences.json.bad.1";
        EXPECT_EQ(readFile(copy), damaged);
        // The damaged file is moved, not copied, so nothing is left under the usual name until the
        // next write.
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(preferences.takeDamagedCopy(), copy);
        EXPECT_EQ(preferences.takeDamagedCopy(), std::nullopt) << "told once";
        // The first write after the damage makes a new file and must leave the copy alone.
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
    // One object meets three damaged files in turn. Each reload takes the next free number, so no
    // earlier copy is overwritten.
    for (std::string damaged : { "first {", "second {", "third {" }) {
        writeFile(file, damaged);
        preferences.reload();
        EXPECT_EQ(preferences.string("mode"), std::nullopt);
    }
    // Only the last copy is still to be told about; every one is kept.
    EXPECT_EQ(preferences.takeDamagedCopy(), folder / "preferences.json.bad.3");
    EXPECT_EQ(readFile(folder / "preferences.json.bad"), "oldest");
    EXPECT_EQ(readFile(folder / "preferences.json.bad.1"), "first {");
    EXPECT_EQ(readFile(folder / "preferences.json.bad.2"), "second {");
    EXPECT_EQ(readFile(folder / "preferences.json.bad.3"), "third {");

    // A sound file again: nothing to tell.
    writeFile(file, R"({"mode": "local"})");
    preferences.reload();
    EXPECT_EQ(preferences.string("mode"), "local");
    EXPECT_EQ(preferences.takeDamagedCopy(), std::nullopt);
}

TEST(Preferences, SafeFromManyThreadsAtOnce)
{
    auto file = makeTemporaryDirectory() / "preferences.json";
    Preferences preferences(file);
    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run. Each thread writes its own key, and they all read the key of the first.
        threads.emplace_back([&, index] {
            for (int round = 0; round < 25; ++round) {
                preferences.setNumber("key" + std::to_string(index), round);
                (void)preferences.number("key0");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Each write stores the whole set of keys, so a write made from an outdated set would lose
    // another thread's value. Each key must end at 24, the last of its 25 rounds.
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
    // The number 42 is not turned into "42"; only JSON strings are returned.
    EXPECT_EQ(BundleInfo::string("CFBundleVersion"), std::nullopt);
    EXPECT_EQ(BundleInfo::string("VantrelCloudBase"), "");
    EXPECT_EQ(BundleInfo::string("UpdateFeedURL"), std::nullopt);

    // The new folder has no info.json, and values from the folder before must not linger.
    BundleInfo::setResourcesDirectory(makeTemporaryDirectory());
    EXPECT_EQ(BundleInfo::string("CFBundleShortVersionString"), std::nullopt);
}

TEST(BundleInfo, TheStagedTreeCarriesTheBuildSettings)
{
    // Reads the info.json of the staged build tree, so staging has to come before this test runs.
    BundleInfo::setResourcesDirectory(std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio");
    EXPECT_FALSE(BundleInfo::version().empty());
    EXPECT_FALSE(BundleInfo::buildNumber().empty());
    auto cloud = BundleInfo::string("VantrelCloudBase");
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->rfind("https://", 0), 0u);
    // The key is present with an empty value here, which differs from being absent.
    EXPECT_EQ(BundleInfo::string("UpdateFeedURL"), "");
}

TEST(Preferences, TextThatIsNotUtf8IsStoredWithReplacementCharacters)
{
    auto file = makeTemporaryDirectory() / "preferences.json";
    Preferences preferences(file);
    preferences.setString("cloud.base", "https://bad\xff");
    Preferences reread(file);
    // The single byte 0xff becomes the three bytes of U+FFFD, so the file itself stays valid
    // UTF-8.
    EXPECT_EQ(reread.string("cloud.base"), "https://bad\xEF\xBF\xBD");
}
