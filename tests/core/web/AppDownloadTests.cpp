/*
 * Follows a link to one of the app's own files until it is saved: content reads the bytes through
 * a handler tied to one root folder, fileName suggests a name, and save writes under a name that
 * is still free. The last test covers RevealLimit, which decides how often finished downloads are
 * shown. A link that cannot be served gives nullopt.
 */
#include "core/runtime/Files.h"
#include "core/web/AppDownload.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::testing;

TEST(AppDownload, ReadsAppFilesFromTheRootOnlyAndNamesThemAsTheLinkSays)
{
    auto root = makeTemporaryDirectory("web");
    writeFile(root / "index.html", "index");
    writeFile(root / "data" / "my report.csv", "a,b");
    AppSchemeHandler handler(root);
    EXPECT_EQ(AppDownload::content(handler, "vantrel-app://app/data/my%20report.csv"), "a,b");
    // The sequence %2520 decodes to %20 and that to a space, and this link still finds the same
    // file.
    EXPECT_EQ(AppDownload::content(handler, "vantrel-app://app/data/my%2520report.csv"), "a,b");
    EXPECT_EQ(AppDownload::content(handler, "vantrel-app://app"), "index");
    // Once decoded, %2F is a slash, so this path would climb out of the root.
    EXPECT_EQ(AppDownload::content(handler, "vantrel-app://app/..%2F..%2Fetc%2Fpasswd.txt"), std::nullopt);
    EXPECT_EQ(AppDownload::content(handler, "vantrel-app://app/missing.css"), std::nullopt);
    EXPECT_EQ(AppDownload::content(handler, "https://example.invalid/data/my%20report.csv"), std::nullopt);

    struct Case {
        char const* uri;
        char const* link;
        char const* name;
    };
    // The query and the fragment are no part of the name, and a name given by the link wins over
    // the one in the address. The root has no name to offer, and save later turns an empty one
    // into "download".
    for (auto const& test : {
             Case { "vantrel-app://app/data/my%20report.csv", "", "my report.csv" },
             Case { "vantrel-app://app/data/my%20report.csv?x=1#y", "", "my report.csv" },
             Case { "vantrel-app://app/data/my%20report.csv", "kept.csv", "kept.csv" },
             Case { "vantrel-app://app/", "", "" },
             Case { "vantrel-app://app", "", "" },
         })
        EXPECT_EQ(AppDownload::fileName(test.uri, test.link), test.name) << test.uri;
}

TEST(AppDownload, SavesUnderTheFirstFreeNameAndNeverOverAFile)
{
    // The inner folder does not exist yet, so the first save has to create it.
    auto folder = makeTemporaryDirectory("downloads") / "Downloads";
    auto first = AppDownload::save(folder, "report.csv", "one", nullptr);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, folder / "report.csv");
    auto second = AppDownload::save(folder, "report.csv", "two", nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, folder / "report 2.csv");
    // A name another download holds is skipped; a name that leaves the folder keeps only its end.
    auto third = AppDownload::save(folder, "../report.csv", "three",
        [&](std::filesystem::path const& path) { return path == folder / "report 3.csv"; });
    ASSERT_TRUE(third);
    // The path is reduced to report.csv. That name and "report 2.csv" exist and "report 3.csv" is
    // held, which leaves 4.
    EXPECT_EQ(*third, folder / "report 4.csv");
    auto unnamed = AppDownload::save(folder, "", "four", nullptr);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(*unnamed, folder / "download");
    // Reading the files back shows that later saves left the earlier content alone.
    EXPECT_EQ(readWholeFile(folder / "report.csv"), "one");
    EXPECT_EQ(readWholeFile(folder / "report 2.csv"), "two");
    EXPECT_EQ(readWholeFile(folder / "report 4.csv"), "three");
}

TEST(RevealLimit, ShowsTheFirstOfABurstAndTheNextAfterTheInterval)
{
    using namespace std::chrono_literals;
    // One object serves all the cases, since each answer depends on the calls before it. At 3000
    // ms the full interval has passed and a download is shown; 5000 is only 2000 later, and 6000
    // is due again. Refused calls do not restart the wait.
    RevealLimit limit;
    auto const start = std::chrono::steady_clock::time_point {} + 100s;
    struct Case {
        std::chrono::milliseconds at;
        bool shown;
    };
    // Times from the first download; the interval counts from the last one shown.
    for (auto const& test : { Case { 0ms, true }, Case { 10ms, false }, Case { 2999ms, false }, Case { 3000ms, true },
             Case { 5000ms, false }, Case { 6000ms, true } })
        EXPECT_EQ(limit.due(start + test.at), test.shown) << test.at.count();
}
