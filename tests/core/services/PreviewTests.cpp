/*
 * Runs the file preview on real files: each test writes its inputs into a temporary directory,
 * calls readTable, readText or kindOf on them, and compares what comes back. The table and text
 * tests then hand the same result to tableFooter or textFooter, so the sentence about what was
 * left out is checked against the counts it is built from. Limits given to a reader hold for that
 * call alone; with none given, the expected numbers rest on the defaults, and a changed default
 * means changed expectations here.
 */
#include "core/services/Preview.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

using namespace vantrel;
using namespace vantrel::testing;

using Rows = std::vector<std::vector<std::string>>;

// The file extension picks the separator: in tabs.tsv the comma in "b,c" is plain text, while the
// .csv cases split on it.
TEST(PreviewTable, ReadsQuotedFieldsLineEndsAndTheSeparatorOfItsKind)
{
    auto folder = makeTemporaryDirectory("tables");
    struct Case {
        char const* name;
        std::string content;
        Rows rows;
    };
    // In quoted.csv the doubled quotes become one and the line feed inside the quotes stays in the
    // cell, so three lines of text give two rows. Rows keep their own length: the "1" in
    // ragged.csv is not padded to three cells, yet ",x," counts as three, two of them empty. The
    // lone byte 0xFF is not valid UTF-8 and becomes the replacement character, EF BF BD.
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
        // Old spreadsheet exports end their lines with a lone carriage return.
        { "classic.csv", "a,b\r1,2\r", { { "a", "b" }, { "1", "2" } } },
        { "classic-quoted.csv", "a,\"x\ry\"\r1,2", { { "a", "x\ry" }, { "1", "2" } } },
        // A byte order mark is no part of the first header cell, quoted or not.
        { "bom-quoted.csv", "\xEF\xBB\xBF\"LOCATION\",b\n1,2\n", { { "LOCATION", "b" }, { "1", "2" } } },
        { "bom.tsv", "\xEF\xBB\xBFid\tname\n", { { "id", "name" } } },
    };
    for (auto const& entry : cases) {
        writeFile(folder / entry.name, entry.content);
        auto table = preview::readTable(folder / entry.name);
        // A failed ASSERT leaves the whole test, which is needed here because the next lines
        // dereference the table.
        ASSERT_TRUE(table) << entry.name << ": " << table.error();
        EXPECT_EQ(table->rows, entry.rows) << entry.name;
        // An empty footer means nothing was left out or shortened.
        EXPECT_EQ(preview::tableFooter(*table), "") << entry.name;
    }
}

TEST(PreviewTable, CountsTheRowsItLeavesOutExactlyWhenItReadTheWholeFile)
{
    auto folder = makeTemporaryDirectory("tables");
    std::string content = "n,square\n";
    // With the header this makes 500 lines, but the footer must say 499, since the header is no
    // data row.
    for (int row = 1; row <= 499; ++row)
        content += std::to_string(row) + "," + std::to_string(row * row) + "\n";
    writeFile(folder / "squares.csv", content);

    // The row limit counts data rows only. The header comes on top, so a limit of 10 gives 11 rows
    // and the last one is 10,100.
    auto whole = preview::readTable(folder / "squares.csv", { .rows = 10 });
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->rows.size(), 11u);
    EXPECT_EQ(whole->rows.back(), (std::vector<std::string> { "10", "100" }));
    EXPECT_EQ(preview::tableFooter(*whole), "The first 10 of 499 rows.");

    // Only a prefix read: the rows in it are a lower bound, and a row the prefix cuts is not shown.
    auto prefix = preview::readTable(folder / "squares.csv", { .rows = 10, .bytes = 100 });
    ASSERT_TRUE(prefix);
    EXPECT_FALSE(prefix->wholeFileRead);
    // The first 100 bytes hold the header (9 bytes), three rows of 4 bytes, six of 5 and seven of
    // 7, which is exactly 100. That makes 17 line feeds, or 16 rows without the header.
    auto complete = std::count(content.begin(), content.begin() + 100, '\n') - 1;
    EXPECT_EQ(prefix->rowsRead, static_cast<std::size_t>(complete));
    // Sixteen rows were read but ten are kept, plus the header: 11. The footer then reads "The
    // first 10 of at least 16 rows."
    EXPECT_EQ(prefix->rows.size(), static_cast<std::size_t>(std::min<long>(complete, 10) + 1));
    EXPECT_EQ(preview::tableFooter(*prefix), "The first " + std::to_string(std::min<long>(complete, 10)) + " of at least "
            + std::to_string(complete) + " rows.");
}

// Whatever a file holds, the preview reads a bounded prefix and keeps bounded cells and columns.
TEST(PreviewTable, StaysWithinItsLimitsForHugeFieldsColumnsAndFiles)
{
    auto folder = makeTemporaryDirectory("tables");
    preview::TableLimits const limits;

    std::string wide;
    // The comma goes before each column but the first, so c0 to c20000 make 20,001 columns with no
    // empty one at the end.
    for (int column = 0; column < 20001; ++column)
        wide += (column ? "," : "") + std::string("c") + std::to_string(column);
    writeFile(folder / "wide.csv", wide + "\n" + wide + "\n");

    // The quoted field is 52,428,800 bytes, far beyond the prefix that is read. Its closing quote
    // and the row after it are never reached, and the unfinished row must still be shown.
    writeFile(folder / "field.csv", "id,blob\n1,\"" + std::string(50 << 20, 'x') + "\"\n2,y\n");

    // Two gigabytes that take no room on the disk.
    writeFile(folder / "sparse.csv", "a,b\n");
    // Growing a file with truncate fills it with zero bytes that need no storage. The LL matters:
    // 2 << 30 does not fit a 32-bit int.
    ASSERT_EQ(::truncate((folder / "sparse.csv").c_str(), 2LL << 30), 0);

    // Here columns is the number kept, columnsRead the number found, and shownRows leaves out the
    // header.
    struct Case {
        char const* name;
        std::size_t columns, columnsRead, shownRows;
        std::string footer;
    };
    Case const cases[] = {
        { "wide.csv", 500, 20001, 1, "The first 500 of 20,001 columns." },
        { "field.csv", 2, 2, 1, "The first 4.2\u00A0MB of 52.4\u00A0MB. Long values are cut short." },
        { "sparse.csv", 2, 2, 1, "The first 4.2\u00A0MB of 2.1\u00A0GB. Long values are cut short." },
    };
    for (auto const& entry : cases) {
        auto table = preview::readTable(folder / entry.name);
        ASSERT_TRUE(table) << entry.name << ": " << table.error();
        EXPECT_LE(table->bytesRead, limits.bytes) << entry.name;
        EXPECT_EQ(table->columns, entry.columns) << entry.name;
        EXPECT_EQ(table->columnsRead, entry.columnsRead) << entry.name;
        EXPECT_EQ(table->shownRows(), entry.shownRows) << entry.name;
        // The header row is held to the same limits as the data rows.
        for (auto const& row : table->rows) {
            EXPECT_LE(row.size(), limits.columns) << entry.name;
            for (auto const& cell : row)
                EXPECT_LE(cell.size(), limits.cellBytes) << entry.name;
        }
        auto footer = preview::tableFooter(*table);
        // The digit grouping follows the locale the tests run in.
        std::erase(footer, ',');
        // The case is const, so its text is copied before the commas go. Both sides then say
        // 20001.
        std::string expected = entry.footer;
        std::erase(expected, ',');
        EXPECT_EQ(footer, expected) << entry.name;
    }
}

// Opening a FIFO for reading waits for a writer unless it is opened without blocking; a device may
// never end. Neither is a file to preview, whatever its name.
TEST(PreviewFiles, RefusesAnythingButARegularFileWithoutWaitingOnIt)
{
    auto folder = makeTemporaryDirectory("special");
    // Nothing ever opens these pipes for writing, so a plain blocking open would hang.
    ASSERT_EQ(::mkfifo((folder / "notes.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder / "sales.csv").c_str(), 0600), 0);
    // The link has an ordinary name and leads to a device, so the preview has to judge the target
    // and not the link.
    std::filesystem::create_symlink("/dev/zero", folder / "zero.csv");
    std::filesystem::create_directory(folder / "folder.csv");

    struct Case {
        char const* name;
        std::string message;
    };
    Case const cases[] = {
        { "notes.txt", "This is a named pipe, not a file, so it cannot be previewed." },
        { "sales.csv", "This is a named pipe, not a file, so it cannot be previewed." },
        { "zero.csv", "This is a device, not a file, so it cannot be previewed." },
        { "folder.csv", "This is a folder, not a file, so it cannot be previewed." },
    };
    for (auto const& entry : cases) {
        auto file = folder / entry.name;
        // The readers run on a thread of their own so that the test can give up on them. The path
        // is captured by value, so the task does not depend on the loop's variable.
        auto answers = std::async(std::launch::async, [file] {
            // A success is recorded as an empty string, which then fails the comparison below.
            // Each refused call is made a second time to fetch its message, so the five seconds
            // cover six calls.
            return std::vector<std::string> { preview::kindOf(file) ? "" : preview::kindOf(file).error(),
                preview::readTable(file) ? "" : preview::readTable(file).error(),
                preview::readText(file) ? "" : preview::readText(file).error() };
        });
        // A future from std::async blocks in its destructor until its task ends, so noticing the
        // timeout is not enough to let the test move on.
        if (answers.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Lets a reader stuck in open() go, so the test can end.
            int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << entry.name << ": the preview waited on it";
            // Closed at once: the stuck reader then reads to the end of the FIFO and returns.
            if (writer >= 0)
                ::close(writer);
            answers.wait();
            continue;
        }
        // All three functions must give the same message, whichever of them would suit the file's
        // extension.
        EXPECT_EQ(answers.get(), std::vector<std::string>(3, entry.message)) << entry.name;
    }
    // A missing file is an error too, even though its extension alone would suggest an image.
    EXPECT_FALSE(preview::kindOf(folder / "missing.png"));
}

TEST(PreviewText, TakesTheFirstBytesUpToAWholeCharacterAndRefusesBinaries)
{
    auto folder = makeTemporaryDirectory("texts");
    writeFile(folder / "notes.txt", "héllo");
    EXPECT_EQ(preview::readText(folder / "notes.txt")->text, "héllo");
    EXPECT_EQ(preview::textFooter(*preview::readText(folder / "notes.txt")), "");
    // The limit falls inside "é" (two bytes): the text ends before it.
    auto cut = preview::readText(folder / "notes.txt", { .bytes = 2 });
    EXPECT_EQ(cut->text, "h");
    EXPECT_FALSE(cut->wholeFileRead);
    // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
    // would end at "ab".
    writeFile(folder / "nul.dat", std::string("ab\0cd", 5));
    EXPECT_EQ(preview::readText(folder / "nul.dat").error(), "The file holds no text.");
    // The byte 0xE9 followed by a space is not valid UTF-8. Text is refused for this, whereas
    // readTable replaces such a byte and goes on.
    writeFile(folder / "latin1.txt", "caf\xe9 au lait");
    EXPECT_FALSE(preview::readText(folder / "latin1.txt"));

    writeFile(folder / "script.py", "print('hi')\n");
    writeFile(folder / "data.csv", "a\n");
    writeFile(folder / "model.bin", std::string("\0\1\2", 3));
    // The content is no image, yet the kind is still image: here the name decides. For model.bin,
    // which holds a NUL byte, the answer is details.
    writeFile(folder / "photo.png", "not really");
    EXPECT_EQ(*preview::kindOf(folder / "script.py"), preview::Kind::text);
    EXPECT_EQ(*preview::kindOf(folder / "data.csv"), preview::Kind::table);
    EXPECT_EQ(*preview::kindOf(folder / "model.bin"), preview::Kind::details);
    EXPECT_EQ(*preview::kindOf(folder / "photo.png"), preview::Kind::image);
}

TEST(PreviewText, CutsLongLinesSoOneHugeLineStaysCheapToLayOut)
{
    auto folder = makeTemporaryDirectory("texts");
    writeFile(folder / "minified.js", std::string(1 << 20, 'a') + "\nshort\n");
    // The byte limit is twice the length of the long line, so the whole file is read and only the
    // line limit cuts. The line break after the cut survives, and "short" stays whole.
    auto text = preview::readText(folder / "minified.js", { .bytes = 2 << 20, .lineBytes = 100 });
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, std::string(100, 'a') + "…\nshort\n");
    EXPECT_EQ(preview::textFooter(*text), "Long lines are cut short.");

    // A megabyte of one line within the default limits: a megabyte read, one line kept short.
    auto defaults = preview::readText(folder / "minified.js");
    ASSERT_TRUE(defaults);
    // The 16 spare bytes leave room for the ellipsis, which takes three bytes in UTF-8.
    EXPECT_LT(defaults->text.size(), preview::TextLimits {}.lineBytes + 16);
    EXPECT_EQ(preview::textFooter(*defaults), "The first 1.0\u00A0MB. Long lines are cut short.");
}
