/*
 * Checks which path is handed to the mail helper for an attachment. A file with a plain path goes
 * as it is; for others a hard link with a plain name is made in a private folder of its own under
 * the given root. Making such a link also clears out old folders there.
 */
#include "core/runtime/Files.h"
#include "core/platform/Desktop.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::testing;

TEST(MailAttachment, PlainPathsGoAsTheyStandAndOthersThroughAPlainPrivateLink)
{
    auto folder = makeTemporaryDirectory("mail");
    auto root = folder / "private";
    struct Case {
        char const* name;
        // Empty: the file itself goes.
        char const* linkName;
    };
    // A space, "+" or "@" alone needs no link, but once a link is made they are replaced too.
    // Replacement goes byte by byte: "é" is two bytes in UTF-8 and becomes "__".
    for (auto const& test : {
             Case { "report.csv", "" },
             Case { "Q3 report (final).csv", "Q3_report__final_.csv" },
             Case { "q3',to='attacker@example.invalid',subject='x.csv", "q3__to__attacker_example.invalid__subject__x.csv" },
             Case { "a,b.csv", "a_b.csv" },
             Case { "say \"hi\".txt", "say__hi_.txt" },
             Case { "r\xC3\xA9sum\xC3\xA9.pdf", "r__sum__.pdf" },
             Case { "my report-2+@x.csv", "" },
         }) {
        SCOPED_TRACE(test.name);
        auto file = folder / test.name;
        writeFile(file, "x");
        auto attached = desktop::mailAttachment(file, root);
        ASSERT_TRUE(attached) << attached.error();
        if (!*test.linkName) {
            EXPECT_EQ(*attached, file);
            continue;
        }
        EXPECT_EQ(attached->filename(), test.linkName);
        // The link lies two levels below the root, as root/folder/name, so equal names never meet.
        EXPECT_EQ(attached->parent_path().parent_path(), root);
        EXPECT_FALSE(std::filesystem::is_symlink(*attached)) << "the mail helper resolves links";
        EXPECT_TRUE(std::filesystem::equivalent(*attached, file)) << "a hard link on the same file system";
        EXPECT_EQ(readFile(*attached), "x");
        EXPECT_EQ(std::filesystem::status(attached->parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
    }
    // Two attachments of one name get folders of their own.
    auto again = desktop::mailAttachment(folder / "a,b.csv", root);
    auto once = desktop::mailAttachment(folder / "a,b.csv", root);
    ASSERT_TRUE(again && once);
    EXPECT_NE(*again, *once);
}

TEST(MailAttachment, AFolderLeftFromADayAgoGoesAndARecentOneStays)
{
    auto root = makeTemporaryDirectory("mail");
    auto old = root / "mail-old123";
    auto recent = root / "mail-new123";
    std::filesystem::create_directories(old);
    std::filesystem::create_directories(recent);
    // An hour past the limit of a day, while the other folder keeps the time it was just made.
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));
    auto file = root / "a,b.csv";
    writeFile(file, "x");
    // The comma in the name forces a link, and the clean-up runs as part of that call.
    ASSERT_TRUE(desktop::mailAttachment(file, root));
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(recent));
}
