/*
 * Checks how the preview code reads tables and text and picks a kind for a file. Each test writes
 * small files into a temporary folder, reads them back through the preview functions and compares
 * the result.
 */
#include "core/services/Preview.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::testing;

using Rows = std::vector<std::vector<std::string>>;

// The file name decides the separator: a comma for .csv and a tab for .tsv, so "b,c" is one field
// in tabs.tsv.
TEST(PreviewTable, ReadsQuotedFieldsLineEndsAndTheSeparatorOfItsKind)
{
    auto folder = makeTemporaryDirectory("tables");
    struct Case {
        char const* name;
        std::string content;
        Rows rows;
    };
    // Inside quotes, commas and line breaks are data and a doubled quote stands for one. A final
    // line break adds no empty row, short rows are not padded, and the invalid byte FF becomes
    // U+FFFD, written EF BF BD.
    Case const cases[] = {
        { "plain.csv", "a,b\n1,2\n", { { "a", "b" }, { "1", "2" } } },
        { "windows.csv", "a,b\r\n1,2\r\n", { { "a", "b" }, { "1", "2" } } },
        { "no-final-break.csv", "a,b\n1,2", { { "a", "b" }, { "1", "2" } } },
        { "quoted.csv", "name,note\n\"Smith, J\",\"said \"\"hi\"\"\nand left\"\n", { { "name", "note" }, { "Smith, J", "said \"hi\"\nand left" } } },
        { "empty-fields.csv", ",x,\n", { { "", "x", "" } } },
        { "tabs.tsv", "a\tb,c\n1\t2\n", { { "a", "b,c" }, { "1", "2" } } },
        { "ragged.csv", "a,b,c\n1\n", { { "a", "b", "c" }, { "1" } } },
        { "bad.csv", "\xff,ok\n", { { "\xEF\xBF\xBD", "ok" } } },
        { "empty.csv", "", {} },
    };
    for (auto const& entry : cases) {
        writeFile(folder / entry.name, entry.content);
        auto table = preview::readTable(folder / entry.name);
        EXPECT_EQ(table.rows, entry.rows) << entry.name;
        EXPECT_FALSE(table.truncated) << entry.name;
    }
}

TEST(PreviewTable, StopsAtTheRowLimit)
{
    auto file = makeTemporaryDirectory("tables") / "long.csv";
    std::string content;
    for (int row = 0; row < 12; ++row)
        content += std::to_string(row) + "\n";
    writeFile(file, content);
    // Rows 0 to 9 fit the limit of 10, so the last one read is "9".
    auto table = preview::readTable(file, 10);
    EXPECT_EQ(table.rows.size(), 10u);
    EXPECT_TRUE(table.truncated);
    EXPECT_EQ(table.rows.back(), std::vector<std::string> { "9" });
    // Exactly as many rows as the limit is not a cut.
    EXPECT_FALSE(preview::readTable(file, 12).truncated);
}

TEST(PreviewText, TakesTheFirstBytesUpToAWholeCharacterAndRefusesBinaries)
{
    auto folder = makeTemporaryDirectory("texts");
    writeFile(folder / "notes.txt", "héllo");
    EXPECT_EQ(preview::readText(folder / "notes.txt"), "héllo");
    // The limit falls inside "é" (two bytes): the text ends before it.
    EXPECT_EQ(preview::readText(folder / "notes.txt", 2), "h");
    // The explicit length is needed because the literal would otherwise end at its zero byte, the
    // byte that makes readText refuse the file.
    writeFile(folder / "nul.dat", std::string("ab\0cd", 5));
    EXPECT_EQ(preview::readText(folder / "nul.dat"), std::nullopt);
    // E9 followed by a space is not valid UTF-8. Text is refused as a whole here, whereas a table
    // replaces the bad byte.
    writeFile(folder / "latin1.txt", "caf\xe9 au lait");
    EXPECT_EQ(preview::readText(folder / "latin1.txt"), std::nullopt);

    writeFile(folder / "script.py", "print('hi')\n");
    writeFile(folder / "data.csv", "a\n");
    writeFile(folder / "model.bin", std::string("\0\1\2", 3));
    EXPECT_EQ(preview::kindOf(folder / "script.py"), preview::Kind::text);
    EXPECT_EQ(preview::kindOf(folder / "data.csv"), preview::Kind::table);
    EXPECT_EQ(preview::kindOf(folder / "model.bin"), preview::Kind::details);
    // This file was not written, so its kind must come from the name alone.
    EXPECT_EQ(preview::kindOf(folder / "photo.png"), preview::Kind::image);
}
