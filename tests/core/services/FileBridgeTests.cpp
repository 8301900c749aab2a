/*
 * Sends JSON requests to a FileBridge and checks both the scripts that land on a recording page
 * and the calls that land on a recording desktop. Chooser requests stay open until the test
 * answers them, so a reply can be checked before and after that moment. Each fixture test has its
 * own page, desktop and bookmarks path, and a test that reads a second reply through onlyReply()
 * has to clear page->scripts first. The remaining checks cover the share anchor, dropped files,
 * and how damaged bookmark files are read and set aside.
 */
#include "ServiceTesting.h"

#include "core/services/Bookmarks.h"
#include "core/services/FileBridge.h"
#include "core/web/Bridge.h"
#include "support/TestEnvironment.h"

#include <gio/gio.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

// Compared as a whole string, so a change of wording in the bridge has to be made here too.
constexpr char missing[] = "That file is not on this computer any more";

class FileBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = makeTemporaryDirectory("files");
        // Only the temporary directory exists at this point. The vantrel-studio level below it
        // does not, so the first write of bookmarks has to create it.
        bookmarksFile = makeTemporaryDirectory("data") / "vantrel-studio" / "bookmarks.plist";
        bridge = std::make_unique<FileBridge>(desktop, bookmarksFile);
    }

    void send(json request) { bridge->handle(request, page); }

    Reply onlyReply() const
    {
        // EXPECT is used because ASSERT cannot return from a function that gives back a value. The
        // empty Reply then avoids calling back() on an empty vector when nothing was answered.
        auto replies = page->replies();
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? Reply {} : replies.back();
    }

    // Reads the file again on each call, so tests compare what was written to disk and not what
    // the bridge holds in memory.
    std::map<std::string, std::string> kept() const { return bookmarks::read(bookmarksFile).entries; }

    RecordingDesktop desktop;
    std::shared_ptr<ReplyPage> page = std::make_shared<ReplyPage>();
    std::filesystem::path folder;
    std::filesystem::path bookmarksFile;
    // Declared last and so destroyed first, while the desktop and page it works with still exist.
    std::unique_ptr<FileBridge> bridge;
};

// A file straight in /tmp, for the path that goes there and back.
struct TmpFile {
    // The process id keeps test programs running at the same time from sharing a file. The path is
    // initialised before the constructor body, which writes to it.
    std::filesystem::path path = "/tmp/vantrel-files-" + std::to_string(getpid()) + ".csv";
    TmpFile() { writeFile(path, "a,b\n"); }
    ~TmpFile() { std::filesystem::remove(path); }
};

} // namespace

TEST_F(FileBridgeTest, EachActionAnswersOnceWithItsPayloadOrItsError)
{
    TmpFile tmp;
    auto existing = folder / "report.csv";
    writeFile(existing, "x\n");
    // Goes up out of /tmp and back in, so it names the same file as tmp.path. The reveal must
    // reach the desktop in the short form, which the comparison after the loop checks.
    std::string roundabout = "/tmp/../tmp/" + tmp.path.filename().string();

    struct Case {
        json request;
        json payload;
        std::optional<std::string> error;
    };
    json ok = { { "ok", true } };
    // A relative path, a number, an absent path and an empty string all get the same answer as a
    // file that is gone. An unknown action is echoed in its error, even when it is empty and no
    // path was sent.
    Case const cases[] = {
        { { { "id", "1" }, { "action", "revealInFinder" }, { "path", "docs/a.csv" } }, nullptr, missing },
        { { { "id", "2" }, { "action", "revealInFinder" }, { "path", roundabout } }, ok, std::nullopt },
        { { { "id", "3" }, { "action", "revealInFinder" }, { "path", (folder / "gone.csv").string() } }, nullptr, missing },
        { { { "id", "4" }, { "action", "revealInFinder" }, { "path", 5 } }, nullptr, missing },
        { { { "id", "5" }, { "action", "revealInFinder" } }, nullptr, missing },
        { { { "id", "6" }, { "action", "quickLook" }, { "path", existing.string() } }, ok, std::nullopt },
        { { { "id", "7" }, { "action", "quickLook" }, { "path", "" } }, nullptr, missing },
        { { { "id", "8" }, { "action", "share" }, { "path", existing.string() } }, ok, std::nullopt },
        { { { "id", "9" }, { "action", "share" }, { "path", (folder / "gone.csv").string() } }, nullptr, missing },
        { { { "id", "10" }, { "action", "rename" }, { "path", existing.string() } }, nullptr, "Unknown file action: rename" },
        { { { "id", "11" }, { "action", "" } }, nullptr, "Unknown file action: " },
    };
    for (auto const& entry : cases) {
        // onlyReply() expects exactly one reply on the page, so the previous case's reply has to
        // go first.
        page->scripts.clear();
        send(entry.request);
        auto reply = onlyReply();
        EXPECT_EQ(reply.id, entry.request["id"]) << entry.request.dump();
        EXPECT_EQ(reply.payload, entry.payload) << entry.request.dump();
        EXPECT_EQ(reply.error, entry.error) << entry.request.dump();
    }
    // Comparing whole lists also shows that refused requests never reached the desktop: of the
    // five reveal requests, only the one with id 2 may appear here.
    EXPECT_EQ(desktop.revealed, std::vector<std::filesystem::path> { tmp.path });
    EXPECT_EQ(desktop.previewed, std::vector<std::filesystem::path> { existing });
    ASSERT_EQ(desktop.shared.size(), 1u);
    EXPECT_EQ(desktop.shared[0].file, existing);
}

TEST_F(FileBridgeTest, ARevealThatNothingCouldDoAnswersItsReason)
{
    auto existing = folder / "report.csv";
    writeFile(existing, "x\n");
    // Has to be set before the request is sent. The file exists, so the error can only come from
    // the desktop, and the bridge puts its own prefix before that reason.
    desktop.revealFailure = "No file manager is running, and no app on this computer opens folders (Operation not supported).";
    send({ { "id", "r" }, { "action", "revealInFinder" }, { "path", existing.string() } });
    auto reply = onlyReply();
    EXPECT_TRUE(reply.payload.is_null());
    EXPECT_EQ(reply.error, "Could not show the file: " + *desktop.revealFailure);
}

TEST_F(FileBridgeTest, RequestsWithoutAnIdOrAnActionGetNoReply)
{
    // An id of the wrong type counts as none: the number 1 gets silence where the string "1" would
    // be answered. The path "/" exists, so a missing file cannot explain the silence, and the last
    // request is not even an object.
    json const requests[] = {
        { { "action", "quickLook" }, { "path", "/" } },
        { { "id", "1" }, { "path", "/" } },
        { { "id", 1 }, { "action", "quickLook" }, { "path", "/" } },
        { { "id", "1" }, { "action", json::array() } },
        json::array(),
    };
    for (auto const& request : requests)
        send(request);
    EXPECT_TRUE(page->scripts.empty());
    EXPECT_TRUE(desktop.previewed.empty());
}

TEST_F(FileBridgeTest, SharingNeedsThePageInAWindowAndPassesOnlyAWellFormedRectangle)
{
    auto file = folder / "a.csv";
    writeFile(file, "");
    // JSON text cannot express infinity, but a json value built in C++ can hold it, which lets the
    // check for finite numbers be reached.
    double const infinity = std::numeric_limits<double>::infinity();
    struct Case {
        json rect;
        std::optional<Rect> anchor;
    };
    // A rectangle of zero size is well formed and passes unchanged. A missing side, a string, an
    // infinite number or an array drops the anchor, yet the share still goes ahead without one.
    Case const cases[] = {
        { { { "x", 10 }, { "y", 20 }, { "width", 0 }, { "height", 0 } }, Rect { 10, 20, 0, 0 } },
        { { { "x", 1.5 }, { "y", 2 }, { "width", 30 }, { "height", 40 } }, Rect { 1.5, 2, 30, 40 } },
        { { { "x", 10 }, { "y", 20 }, { "width", 5 } }, std::nullopt },
        { { { "x", "10" }, { "y", 20 }, { "width", 5 }, { "height", 5 } }, std::nullopt },
        { { { "x", infinity }, { "y", 20 }, { "width", 5 }, { "height", 5 } }, std::nullopt },
        { json::array({ 1, 2, 3, 4 }), std::nullopt },
    };
    for (auto const& entry : cases) {
        desktop.shared.clear();
        send({ { "id", "s" }, { "action", "share" }, { "path", file.string() }, { "rect", entry.rect } });
        ASSERT_EQ(desktop.shared.size(), 1u) << entry.rect.dump();
        EXPECT_EQ(desktop.shared[0].anchor, entry.anchor) << entry.rect.dump();
    }

    // The loop left one reply per case on the page, and onlyReply() below accepts just one.
    page->scripts.clear();
    desktop.inWindow = false;
    send({ { "id", "w" }, { "action", "share" }, { "path", file.string() } });
    EXPECT_EQ(onlyReply().error, "The window is not available");
}

TEST(AnchorRectangle, KeepsARectangleThatMeetsTheViewAndOtherwiseTakesTheCentre)
{
    struct Case {
        std::optional<Rect> requested;
        Rect expected;
    };
    // The centre of an 800 by 600 view as a 2 by 2 square: (800 - 2) / 2 = 399 and (600 - 2) / 2 =
    // 299.
    Rect const centre { 399, 299, 2, 2 };
    // Sides shorter than 1 grow to 1, and a rectangle partly in view is kept unclipped: -50 + 60 =
    // 10 still reaches inside. One at x = 800 only touches the right edge of the view, which does
    // not count as meeting it, so the centre is used.
    Case const cases[] = {
        { Rect { 10, 20, 0, 0 }, Rect { 10, 20, 1, 1 } },
        { Rect { 10, 20, 0.5, 80 }, Rect { 10, 20, 1, 80 } },
        { Rect { 700, 550, 200, 100 }, Rect { 700, 550, 200, 100 } },
        { Rect { -50, -50, 60, 60 }, Rect { -50, -50, 60, 60 } },
        { Rect { 900, 20, 40, 40 }, centre },
        { Rect { 10, -100, 40, 40 }, centre },
        { Rect { 800, 0, 10, 10 }, centre },
        { std::nullopt, centre },
    };
    for (auto const& entry : cases)
        EXPECT_EQ(anchorRectangle(entry.requested, 800, 600), entry.expected);
}

TEST_F(FileBridgeTest, PreviewShowsTheLastFileAsked)
{
    auto first = folder / "one.csv";
    auto second = folder / "two.png";
    writeFile(first, "");
    writeFile(second, "");
    send({ { "id", "1" }, { "action", "quickLook" }, { "path", first.string() } });
    send({ { "id", "2" }, { "action", "quickLook" }, { "path", second.string() } });
    EXPECT_EQ(desktop.previewed.back(), second);
}

TEST_F(FileBridgeTest, AChosenFolderIsKeptOnceInAPrivateFileAndACancelAnswersNull)
{
    auto chosen = folder / "Data";
    std::filesystem::create_directories(chosen);

    send({ { "id", "p1" }, { "action", "pickFolder" } });
    EXPECT_TRUE(page->scripts.empty()) << "the reply waits for the chooser";
    ASSERT_TRUE(desktop.openChooser);
    EXPECT_EQ(desktop.chooserPages.back(), page.get());
    // The trailing slash must be gone from the reply and from the stored key. Otherwise this
    // answer and the next one, given without a slash, would be kept as two folders.
    desktop.answerChooser({ chosen.string() + "/" });
    auto reply = onlyReply();
    EXPECT_EQ(reply.payload, (json { { "path", chosen.string() } }));
    EXPECT_EQ(reply.error, std::nullopt);

    struct stat info {};
    ASSERT_EQ(stat(bookmarksFile.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission and special bits, so this demands read
    // and write for the owner and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    send({ { "id", "p2" }, { "action", "pickFolder" } });
    desktop.answerChooser({ chosen });
    auto entries = kept();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, chosen.string());
    EXPECT_TRUE(bookmarks::resolve(entries.begin()->second));

    page->scripts.clear();
    send({ { "id", "p3" }, { "action", "pickFolder" } });
    // An empty list stands for a cancel. It is answered with neither payload nor error, so the
    // page can tell it from a failure.
    desktop.answerChooser({});
    reply = onlyReply();
    EXPECT_EQ(reply.id, "p3");
    EXPECT_TRUE(reply.payload.is_null());
    EXPECT_EQ(reply.error, std::nullopt);
}

TEST_F(FileBridgeTest, ChosenFilesAreAnsweredInOrderAndNotKept)
{
    send({ { "id", "f1" }, { "action", "pickFiles" } });
    ASSERT_TRUE(desktop.openChooser);
    // None of these files is created, nor is the sub folder, so tidying the paths must not depend
    // on them. The order b, a, c shows that the answer is not sorted.
    desktop.answerChooser({ folder / "b.csv", folder / "./a.csv", folder / "sub/../c.tsv" });
    auto reply = onlyReply();
    EXPECT_EQ(reply.payload, (json { { "paths", { (folder / "b.csv").string(), (folder / "a.csv").string(), (folder / "c.tsv").string() } } }));
    EXPECT_FALSE(std::filesystem::exists(bookmarksFile));

    page->scripts.clear();
    send({ { "id", "f2" }, { "action", "pickFiles" } });
    desktop.answerChooser({});
    reply = onlyReply();
    EXPECT_TRUE(reply.payload.is_null());
    EXPECT_EQ(reply.error, std::nullopt);
}

TEST_F(FileBridgeTest, RestoreDropsGoneFoldersRemakesReplacedOnesAndRunsOncePerBridge)
{
    auto kept1 = folder / "kept", gone = folder / "gone", replaced = folder / "replaced";
    // Calls remember() directly, which stores a folder without going through a chooser.
    for (auto const& each : { kept1, gone, replaced }) {
        std::filesystem::create_directories(each);
        bridge->remember(each);
    }
    auto before = kept();
    ASSERT_EQ(before.size(), 3u);

    std::filesystem::remove(gone);
    // A new folder made while the old one still exists has another inode for certain.
    std::filesystem::create_directories(folder / "newer");
    std::filesystem::remove(replaced);
    std::filesystem::rename(folder / "newer", replaced);

    // A second bridge on the same file plays the part of the next launch, reading what the first
    // one stored.
    FileBridge launched(desktop, bookmarksFile);
    launched.restoreBookmarks();
    auto after = kept();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after.count(gone.string()), 0u);
    EXPECT_EQ(after[kept1.string()], before[kept1.string()]);
    ASSERT_EQ(after.count(replaced.string()), 1u);
    // The path is the same but the folder is not, so the stored bookmark must have been made anew.
    // The one for the untouched folder stays identical.
    EXPECT_NE(after[replaced.string()], before[replaced.string()]);
    auto resolved = bookmarks::resolve(after[replaced.string()]);
    ASSERT_TRUE(resolved);
    EXPECT_FALSE(resolved->stale);

    // A second web view in the same process: nothing is resolved again.
    std::filesystem::remove(kept1);
    // If this call did its work again, it would drop the folder just removed, as the first call
    // dropped "gone". An unchanged file shows that it did nothing.
    launched.restoreBookmarks();
    EXPECT_EQ(kept(), after);
}

TEST_F(FileBridgeTest, ADamagedOrForeignFileCountsAsEmptyAndIsKeptAsideBeforeTheFirstRewrite)
{
    auto chosen = folder / "Chosen";
    std::filesystem::create_directories(chosen);
    writeFile(bookmarksFile, "not a property list");

    bridge->restoreBookmarks();
    // Reading a damaged file must leave it where it is. It is moved aside only when something new
    // has to be written.
    EXPECT_EQ(readFile(bookmarksFile), "not a property list");

    send({ { "id", "1" }, { "action", "pickFolder" } });
    desktop.answerChooser({ chosen });
    EXPECT_EQ(readFile(bookmarksFile.string() + ".bad"), "not a property list");
    EXPECT_EQ(kept().size(), 1u);

    // A property list of another shape: a dictionary holding a string.
    plist_t foreign = plist_new_dict();
    // The dictionary takes ownership of the string node, so freeing the dictionary later frees
    // both.
    plist_dict_set_item(foreign, "/somewhere", plist_new_string("text"));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(foreign, &xml, &length);
    // Copies the text by length before the library's buffer is released on the next line.
    std::string foreignText(xml, length);
    plist_to_xml_free(xml);
    plist_free(foreign);
    writeFile(bookmarksFile, foreignText);
    EXPECT_TRUE(bookmarks::read(bookmarksFile).damaged);

    bridge->remember(chosen);
    // The earlier copy must survive: a second damaged file gets the next free name, .bad.2, and
    // does not overwrite .bad.
    EXPECT_EQ(readFile(bookmarksFile.string() + ".bad"), "not a property list");
    EXPECT_EQ(readFile(bookmarksFile.string() + ".bad.2"), foreignText);
    EXPECT_FALSE(bookmarks::read(bookmarksFile).damaged);
}

namespace {

// Puts the extra text after each opening tag. A depth of 2 without it gives two opening tags
// followed by two closing ones.
std::string nestedXmlArrays(int depth, std::string const& between = "")
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (int level = 0; level < depth; ++level)
        text += "<array>" + between;
    for (int level = 0; level < depth; ++level)
        text += "</array>";
    return text + "</plist>\n";
}

// A binary property list of nested one-element arrays: object n holds a reference to object n + 1.
std::string nestedBinaryArrays(std::uint32_t depth)
{
    // Appends the lowest bytes of the value, highest first: 258 in 4 bytes becomes 00 00 01 02.
    auto bigEndian = [](std::string& out, std::uint64_t value, int bytes) {
        for (int index = bytes - 1; index >= 0; --index)
            out += static_cast<char>((value >> (8 * index)) & 0xff);
    };
    std::string text = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (std::uint32_t object = 0; object < depth; ++object) {
        offsets.push_back(text.size());
        // Every object but the last is a marker for a one-element array plus a 4-byte reference, 5
        // bytes in all, so the offsets run 8, 13, 18 and so on. The last is an empty array, which
        // ends the chain.
        if (object + 1 < depth) {
            text += static_cast<char>(0xA1);
            bigEndian(text, object + 1, 4);
        } else {
            text += static_cast<char>(0xA0);
        }
    }
    std::uint64_t table = text.size();
    for (auto offset : offsets)
        bigEndian(text, offset, 4);
    // Starts the 32-byte trailer that closes a binary property list: 6 unused bytes, two sizes,
    // then the object count, the root object and the position of the offset table, 8 bytes each.
    // Both sizes are 4 because 200,000 objects do not fit in two bytes.
    text += std::string(6, '\0');
    text += static_cast<char>(4); // offset size
    text += static_cast<char>(4); // reference size
    bigEndian(text, depth, 8);
    bigEndian(text, 0, 8);
    bigEndian(text, table, 8);
    return text;
}

} // namespace

// The property-list parser recurses once per nested container; a few megabytes of nested arrays used
// to end every launch in a stack overflow, until the file was removed by hand. Its binary reader
// stops the program on malformed keys; the app writes XML only.
TEST_F(FileBridgeTest, AFileTheParserCannotTakeSafelyIsDamagedAndKeptAside)
{
    // This data alone fills the size limit, so the tags put around it below push the file past it.
    std::string const largeData(bookmarks::largestFile, 'A');
    plist_t dictionary = plist_new_dict();
    // Built by the library itself and well formed, yet it must still be reported as damaged
    // because it is saved in binary form.
    plist_dict_set_item(dictionary, "/somewhere", plist_new_data("{}", 2));
    char* binary = nullptr;
    uint32_t binaryLength = 0;
    plist_to_bin(dictionary, &binary, &binaryLength);
    std::string const soundBinary(binary, binaryLength);
    plist_to_bin_free(binary);
    plist_free(dictionary);
    struct Case {
        char const* name;
        std::string bytes;
    };
    // Each case must be refused before the parser can bring down the test program. In the comment
    // case, a scan that counted tags inside comments would see the depth fall back to 0 at every
    // level while it really climbs to 100,000. The literal with NUL characters needs its explicit
    // length of 22, since it would otherwise end at the first one.
    Case const cases[] = {
        { "200,000 nested arrays", nestedXmlArrays(200000) },
        { "200,000 nested binary arrays", nestedBinaryArrays(200000) },
        { "a sound binary property list", soundBinary },
        // The binary reader fails an assertion, ending the program, on a key with a NUL character in it.
        { "a binary dictionary whose key holds a NUL",
            std::string("bplist00\xd1\x01\x02\x63\x00\x61\x00\x00\x00\x62\x40\x08\x0b\x12", 22) + std::string(6, '\0')
                + "\x01\x01" + std::string(7, '\0') + "\x03" + std::string(15, '\0') + "\x13" },
        { "arrays nested past the limit", nestedXmlArrays(bookmarks::deepestNesting + 1) },
        { "closing tags hidden in comments", nestedXmlArrays(100000, "<!-- </array> -->") },
        { "a dictionary past the size limit",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>/big</key><data>" + largeData + "</data></dict></plist>" },
    };
    auto chosen = folder / "Chosen";
    std::filesystem::create_directories(chosen);
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        // Clears the .bad file of the previous case too. With it still there, the next damaged
        // file would be kept as .bad.2 and the check below would read the wrong copy.
        std::filesystem::remove_all(bookmarksFile.parent_path());
        std::filesystem::create_directories(bookmarksFile.parent_path());
        writeFile(bookmarksFile, test.bytes);
        auto contents = bookmarks::read(bookmarksFile);
        EXPECT_TRUE(contents.damaged);
        EXPECT_TRUE(contents.entries.empty());

        bridge->remember(chosen);
        // Compares inside EXPECT_TRUE so that a failure does not print file contents that can run
        // to megabytes.
        EXPECT_TRUE(readFile(bookmarksFile.string() + ".bad") == test.bytes) << "kept aside byte for byte";
        EXPECT_EQ(kept().size(), 1u);
    }
}

TEST(DroppedFiles, ArePostedAsStandardPathsThroughThePageEvent)
{
    // The second path holds a "./" to be tidied and a space to be kept. The web address has no
    // local path, so it must be left out of the result.
    GFile* files[] = { g_file_new_for_path("/data/one.csv"), g_file_new_for_path("/data/./two words.csv"),
        g_file_new_for_uri("https://example.invalid/remote.csv") };
    GSList* list = nullptr;
    for (auto* file : files)
        list = g_slist_append(list, file);
    // The list stays with the caller: g_slist_free releases only its links, and each file's own
    // reference is dropped separately afterwards.
    auto paths = FileBridge::droppedPaths(list);
    g_slist_free(list);
    for (auto* file : files)
        g_object_unref(file);
    EXPECT_EQ(paths, (std::vector<std::string> { "/data/one.csv", "/data/two words.csv" }));

    ReplyPage page;
    // An empty drop must post no event at all, not an event with an empty list.
    FileBridge::postFilesDropped({}, page);
    EXPECT_TRUE(page.scripts.empty());
    FileBridge::postFilesDropped(paths, page);
    ASSERT_EQ(page.scripts.size(), 1u);
    EXPECT_EQ(page.scripts[0], *BridgeScripts::filesDropped(paths));
}

TEST_F(FileBridgeTest, AChooserAnsweredAfterTheBridgeHasGoneAnswersNobody)
{
    auto chosen = folder / "Late";
    std::filesystem::create_directories(chosen);
    send({ { "id", "late" }, { "action", "pickFolder" } });
    ASSERT_TRUE(desktop.openChooser);
    // Destroys the bridge while its chooser is still open, so the desktop is left holding the
    // callback of a bridge that no longer exists.
    bridge.reset();
    // The person confirms only now: the bridge that asked is gone, and nothing it owned is used.
    desktop.answerChooser({ chosen });
    // Gives work queued on the main loop a chance to run, so that a late reply or file write would
    // show up in the checks below.
    runMainLoopFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(page->replies().empty());
    EXPECT_FALSE(std::filesystem::exists(bookmarksFile));
}
