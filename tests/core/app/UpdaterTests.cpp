/*
 * Checks the way an update takes from feed text to a file on disk. Feed text goes through
 * parseAppcast, its result through chooseUpdate, and the bytes of a package through
 * signatureMatches or verifyUpdateFile. The helpers feed and item write XML in which a single
 * field can be spoiled, while release makes items directly where parsing is beside the point. An
 * unreadable feed is an error, whereas a bad item goes to the rejected list and leaves the rest of
 * the feed usable; chooseUpdate uses that list to report a newer build that was left out.
 */
#include "core/app/Updater.h"
#include "core/app/updates/Appcast.h"
#include "core/app/updates/UpdateSignature.h"
#include "Publisher.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The feed's namespace as a feed writer declares it; the parser goes by the prefix.
std::string feed(std::string const& items)
{
    // The XML declaration has to be the first thing in a document, so a test that puts a DOCTYPE
    // in front must first cut this line off the result.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"https://vantrel.app/xml-namespaces/updates\">\n"
           "<channel><title>Vantrel Studio</title>\n"
        + items + "</channel></rss>\n";
}

// Builds one item whose enclosure carries the versions. The short version is derived from the
// build, so build 5 reads as 0.5.0. The text in more is placed unescaped between title and
// enclosure, which lets a test add child elements, even a second title.
std::string item(std::string const& build, std::string const& url, std::string const& length, std::string const& signature,
    std::string const& more = "")
{
    // An empty signature drops the whole attribute instead of writing an empty one, so those cases
    // test a missing signature.
    std::string signed_ = signature.empty() ? "" : " sparkle:edSignature=\"" + signature + "\"";
    return "<item><title>Version " + build + "</title>" + more + "<enclosure url=\"" + url + "\" length=\"" + length
        + "\" type=\"application/vnd.debian.binary-package\" sparkle:version=\"" + build + "\" sparkle:shortVersionString=\"0."
        + build + ".0\"" + signed_ + "/></item>\n";
}

// Reduces a parsed feed to its build numbers in feed order, so one comparison checks both which
// items were kept and that they were not sorted.
std::vector<std::string> builds(Appcast const& appcast)
{
    std::vector<std::string> found;
    for (auto const& each : appcast.items)
        found.push_back(each.version);
    return found;
}

// Fills in just the build and the channel; the other fields keep their defaults, which is enough
// for tests that hand items straight to chooseUpdate.
AppcastItem release(std::string build, std::optional<std::string> channel = std::nullopt)
{
    AppcastItem item;
    item.version = std::move(build);
    item.channel = std::move(channel);
    return item;
}

} // namespace

TEST(Appcast, ReadsTheItemsThatCanBeOffered)
{
    // The same address serves the rows that are not about the address, so a rejection there comes
    // from the field the row spoils.
    std::string const url = "https://downloads.example.com/vantrel-studio_0.2.0_amd64.deb";
    struct Case {
        char const* name;
        std::string document;
        bool readable;
        std::vector<std::string> offered;
        size_t rejected;
    };
    // A row expects either a readable feed with counts of kept and rejected items, or no feed at
    // all. The HTML page is well-formed XML and still has to fail, while an empty channel is a
    // valid feed with nothing in it. The damaged row keeps 200 characters, which end inside the
    // enclosure tag. Several rows hold two or three bad items, so the count also shows that
    // parsing goes on after the first rejection.
    std::vector<Case> cases = {
        { "several items in feed order", feed(item("3", url, "100", "c2ln") + item("12", url, "100", "c2ln") + item("7", url, "5", "c2ln")), true,
            { "3", "12", "7" }, 0 },
        { "a missing signature", feed(item("3", url, "100", "") + item("4", url, "100", "c2ln")), true, { "4" }, 1 },
        { "an http enclosure", feed(item("3", "http://downloads.example.com/a.deb", "100", "c2ln")), true, {}, 1 },
        { "a missing, zero or damaged length", feed(item("3", url, "", "c2ln") + item("4", url, "0", "c2ln") + item("5", url, "12ab", "c2ln")),
            true, {}, 3 },
        { "a build number that is not one", feed(item("1.0beta", url, "100", "c2ln") + item("2..1", url, "100", "c2ln")), true, {}, 2 },
        { "version numbers as elements of the item",
            feed("<item><sparkle:version>9</sparkle:version><sparkle:shortVersionString>0.9</sparkle:shortVersionString>"
                 "<enclosure url=\"" + url + "\" length=\"10\" sparkle:edSignature=\"c2ln\"/></item>"),
            true, { "9" }, 0 },
        { "an attribute of another prefix does not count",
            feed("<item><enclosure xmlns:other=\"urn:other\" url=\"" + url + "\" length=\"10\" other:version=\"9\" sparkle:edSignature=\"c2ln\"/></item>"),
            true, {}, 1 },
        { "an item without an enclosure", feed("<item><title>News</title></item>"), true, {}, 1 },
        { "an empty channel", feed(""), true, {}, 0 },
        { "damaged XML", feed(item("3", url, "100", "c2ln")).substr(0, 200), false, {}, 0 },
        { "an HTML page", "<html><body>Not found</body></html>", false, {}, 0 },
        { "nothing at all", "", false, {}, 0 },
    };
    for (auto const& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto parsed = parseAppcast(testCase.document);
        // This is fatal because the lines below depend on it: with the wrong outcome there would
        // be either no feed to look into or no error to explain.
        ASSERT_EQ(parsed.ok(), testCase.readable) << (parsed ? "" : parsed.error());
        // A row that is rightly unreadable has no items or rejected list to compare, so it ends
        // here.
        if (!parsed)
            continue;
        EXPECT_EQ(builds(*parsed), testCase.offered);
        EXPECT_EQ(parsed->rejected.size(), testCase.rejected);
    }
}

TEST(Appcast, KeepsTheFieldsAndLoadsNoEntity)
{
    // The entity must point at a file that exists and can be read. With a missing file the text
    // would be absent from the notes even if the parser did load external entities.
    auto secret = makeTemporaryDirectory("entity") / "secret.txt";
    writeFile(secret, "do not read me");
    // The document brings its own XML declaration and DOCTYPE, so the declaration that feed writes
    // is cut off by its exact length. The two items differ in their notes link: the first uses
    // https and the second http.
    std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY leak SYSTEM \"file://" + secret.string() + "\">]>\n"
        + feed(item("5", "https://d.example.com/v.deb", "4096", "c2lnbmF0dXJl",
                   "<description>Faster start &amp; fixes. &leak;</description>"
                   "<sparkle:releaseNotesLink>https://vantrel.app/notes/5</sparkle:releaseNotesLink>")
                   + item("6", "https://d.example.com/w.deb", "1", "c2ln", "<sparkle:releaseNotesLink>http://vantrel.app/notes/6</sparkle:releaseNotesLink>"))
              .substr(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n").size());
    auto parsed = parseAppcast(document);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->items.size(), 2u);
    auto const& first = parsed->items[0];
    EXPECT_EQ(first.title, "Version 5");
    EXPECT_EQ(first.shortVersion, "0.5.0");
    EXPECT_EQ(first.enclosureURL, "https://d.example.com/v.deb");
    // The length arrives as attribute text and is compared as a number here, since
    // verifyUpdateFile later takes a number to hold against the file.
    EXPECT_EQ(first.length, 4096u);
    EXPECT_EQ(first.type, "application/vnd.debian.binary-package");
    EXPECT_EQ(first.signature, "c2lnbmF0dXJl");
    EXPECT_EQ(first.releaseNotesURL, "https://vantrel.app/notes/5");
    // The two checks below dereference the optional, so a missing description has to end the test
    // here.
    ASSERT_TRUE(first.description);
    // The predefined entity &amp; is still decoded to a plain ampersand; leaving declared entities
    // alone must not break ordinary escaping.
    EXPECT_NE(first.description->find("Faster start & fixes."), std::string::npos);
    EXPECT_EQ(first.description->find("do not read me"), std::string::npos);
    // Notes are shown in a web view, so only an https page is taken.
    EXPECT_FALSE(parsed->items[1].releaseNotesURL);
}

TEST(Appcast, ExpandsNoEntityAndBoundsEveryText)
{
    std::string const url = "https://d.example.com/v.deb";
    // Ten kilobytes named five hundred times: a feed of 12 KB that reads as 5 MB when expanded.
    std::string const declarations = "<!DOCTYPE rss [<!ENTITY a \"" + std::string(10000, 'x')
        + "\"><!ENTITY host \"https://elsewhere.example.com/v.deb\"><!ENTITY nine \"9\">]>\n";
    // Looks up where the rss element starts in an empty feed and cuts there, so the declarations
    // can stand in front of it. The offset holds for other feeds too, because the items come after
    // that point.
    auto withEntities = [&](std::string const& items) { return declarations + feed(items).substr(feed("").find("<rss")); };
    std::string const manyTimes = [] {
        std::string text;
        for (int each = 0; each < 500; ++each)
            text += "&a;";
        return text;
    }();
    // 1,048,576 bytes of plain text, sixteen times the 64 KB that the notes may keep, so the limit
    // is tested without any entity.
    std::string const longNotes = "<description>" + std::string(1024 * 1024, 'n') + "</description>";
    // Ends inside the open url attribute on purpose: the row that uses it adds an entity reference
    // and the closing quote, making the entity the whole address.
    std::string const ordinary = "<enclosure length=\"10\" sparkle:version=\"9\" sparkle:edSignature=\"c2ln\" url=\"";
    struct Case {
        char const* name;
        std::string document;
        size_t offered;
        // What the notes of the offered item may be at most, and must not hold.
        size_t notesAtMost = 0;
    };
    // The rows show two policies. Titles and notes are text for display, so an entity or too much
    // text in them costs the text but not the item. Address, signature, build number and channel
    // decide what is installed and for whom, so an entity or excessive length there rejects the
    // item instead of shortening the value. Notes may reach 65,536 bytes plus three for the
    // ellipsis, which takes three bytes in UTF-8.
    std::vector<Case> cases = {
        { "an entity multiplied in the notes", withEntities(item("5", url, "10", "c2ln", "<description>Notes " + manyTimes + "</description>")), 1, 100 },
        { "an entity multiplied in the title", withEntities(item("5", url, "10", "c2ln", "<title>" + manyTimes + "</title>")), 1, 0 },
        { "an entity as the download's address", withEntities("<item>" + ordinary + "&host;\"/></item>"), 0 },
        { "an entity as the build number",
            withEntities("<item><enclosure url=\"" + url + "\" length=\"10\" sparkle:version=\"&nine;\" sparkle:edSignature=\"c2ln\"/></item>"), 0 },
        { "notes of a megabyte", feed(item("5", url, "10", "c2ln", longNotes)), 1, 64 * 1024 + 3 },
        { "an address of ten thousand characters", feed(item("5", "https://d.example.com/" + std::string(10000, 'a') + ".deb", "10", "c2ln")), 0 },
        { "a signature of ten thousand characters", feed(item("5", url, "10", std::string(10000, 'A'))), 0 },
        { "a build number of ten thousand digits", feed(item(std::string(10000, '7'), url, "10", "c2ln")), 0 },
        { "an entity as the channel", withEntities(item("5", url, "10", "c2ln", "<sparkle:channel>&nine;</sparkle:channel>")), 0 },
        { "a channel of ten thousand characters", feed(item("5", url, "10", "c2ln", "<sparkle:channel>" + std::string(10000, 'b') + "</sparkle:channel>")), 0 },
    };
    for (auto const& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto parsed = parseAppcast(testCase.document);
        ASSERT_TRUE(parsed) << parsed.error();
        ASSERT_EQ(parsed->items.size(), testCase.offered);
        // The documents in this table hold one item apiece, so an item that is not offered must
        // show up as rejected: 1 - 0 = 1, and 1 - 1 = 0 for one that is.
        EXPECT_EQ(parsed->rejected.size(), 1 - testCase.offered);
        if (!testCase.offered)
            continue;
        auto const& offered = parsed->items[0];
        EXPECT_EQ(offered.enclosureURL.substr(0, 22), url.substr(0, 22));
        // A title may keep 1,024 bytes, and the three extra ones leave room for an ellipsis after
        // a cut.
        EXPECT_LE(offered.title.size(), 1024u + 3);
        // The entity's value is a long run of x, so ten of them in a row would mean that it was
        // expanded at least once, even if the size limit then cut the text short.
        EXPECT_EQ(offered.title.find("xxxxxxxxxx"), std::string::npos);
        EXPECT_LE(offered.description.value_or("").size(), testCase.notesAtMost);
        EXPECT_EQ(offered.description.value_or("").find("xxxxxxxxxx"), std::string::npos);
    }
    // Notes past the limit are cut where a character ends, and say that they go on.
    auto cut = parseAppcast(feed(item("5", url, "10", "c2ln", "<description>" + std::string(64 * 1024 - 1, 'n') + "\u00e9\u00e9</description>")));
    // The combined check stops the test before items[0] is read from a failed or empty result.
    ASSERT_TRUE(cut && cut->items.size() == 1);
    // The text is 65,535 letters followed by two characters of two bytes each, 65,539 bytes in
    // all. A cut at exactly 65,536 would keep half of the first accented character, so the cut
    // moves back to 65,535 before the ellipsis is added.
    EXPECT_EQ(cut->items[0].description, std::string(64 * 1024 - 1, 'n') + "\u2026");
}

TEST(Appcast, OrdersBuildNumbersAndChoosesTheUpdate)
{
    // An order is -1, 0 or 1 as the left build is lower, equal or higher, and no value when a side
    // is not a build number, so "cannot be compared" is not mistaken for "equal".
    struct Order {
        char const* left;
        char const* right;
        std::optional<int> order;
    };
    // Parts between dots are compared as numbers, which puts 1.10 above 1.9. Leading zeros do not
    // count, and a missing part equals zero, so 7.0 and 7 are the same build. The 30-digit number
    // does not fit 64 bits and must still compare as higher than 9, which rules out a plain
    // integer conversion.
    for (auto const& [left, right, order] : std::vector<Order> {
             { "41", "42", -1 }, { "42", "42", 0 }, { "42.1", "42", 1 }, { "100", "99", 1 }, { "1.10", "1.9", 1 },
             { "007", "7", 0 }, { "7.0", "7", 0 }, { "123456789012345678901234567890", "9", 1 }, { "1a", "1", std::nullopt },
             { "", "1", std::nullopt } }) {
        EXPECT_EQ(compareBuildNumbers(left, right), order) << left << " vs " << right;
    }

    Appcast appcast;
    // The highest build without a channel stands in the middle, so taking the first or last item
    // would fail. Comparing as text would fail too, since "7" sorts after "12". Build 20 is higher
    // than the others but belongs to beta.
    appcast.items = { release("3"), release("12"), release("7"), release("20", "beta") };
    struct Choice {
        char const* name;
        std::string running;
        std::optional<std::string> skipped;
        CheckKind kind;
        std::string channel;
        std::optional<std::string> offered;
    };
    // Skipping 12 leaves nothing for an automatic check, although 7 is also above the running 1:
    // there is no fallback to a lower build. Skipping 7 does not hold back 12. Choosing beta adds
    // its items to the ones without a channel, so 20 wins over 12, while nightly has no items here
    // and still gets 12.
    for (auto const& testCase : std::vector<Choice> {
             { "the highest build, whatever the feed order", "1", std::nullopt, CheckKind::automatic, "", "12" },
             { "nothing when the running build is as high", "12", std::nullopt, CheckKind::userStarted, "", std::nullopt },
             { "nothing when the running build is higher", "21", std::nullopt, CheckKind::automatic, "", std::nullopt },
             { "a skipped build is not offered automatically", "1", "12", CheckKind::automatic, "", std::nullopt },
             { "a skipped build is offered when the person asks", "1", "12", CheckKind::userStarted, "", "12" },
             { "a build above the skipped one is offered", "1", "7", CheckKind::automatic, "", "12" },
             { "no running build counts as the lowest", "", std::nullopt, CheckKind::automatic, "", "12" },
             { "a channel's build goes to those who chose the channel", "1", std::nullopt, CheckKind::automatic, "beta", "20" },
             { "another channel's build is not offered", "1", std::nullopt, CheckKind::userStarted, "nightly", "12" },
             { "a channel's build above the running one alone", "12", std::nullopt, CheckKind::userStarted, "", std::nullopt },
         }) {
        // The values are positional and follow the order that chooseUpdate's argument declares,
        // with the channel before the kind; the Choice struct lists those two the other way round.
        auto chosen = chooseUpdate(appcast, { testCase.running, testCase.skipped, testCase.channel, testCase.kind });
        EXPECT_EQ(chosen.offer ? std::optional(chosen.offer->version) : std::nullopt, testCase.offered) << testCase.name;
        // This appcast was filled by hand and has no rejected items, so there is nothing that
        // could be reported as refused.
        EXPECT_FALSE(chosen.refused) << testCase.name;
    }
}

TEST(Appcast, SaysWhenTheNewerReleaseWasLeftOutAsUnsafe)
{
    std::string const url = "https://d.example.com/v.deb";
    struct Case {
        char const* name;
        std::string items;
        std::string running;
        std::string channel;
        std::optional<std::string> offered;
        std::optional<std::string> refused;
    };
    // A refusal is reported if a rejected item is above the running build, belongs to a channel
    // the person gets, and no item can be offered. With 4 offered and 6 rejected the result is the
    // offer alone. With 5 and 6 both rejected, for different reasons, the higher one is named.
    std::vector<Case> cases = {
        { "an http download above the running build", item("5", "http://d.example.com/v.deb", "10", "c2ln"), "1", "", std::nullopt, "5" },
        { "an unsigned one", item("5", url, "10", ""), "1", "", std::nullopt, "5" },
        { "the highest of several left out", item("5", url, "", "c2ln") + item("6", url, "10", ""), "1", "", std::nullopt, "6" },
        { "a left-out one at the running build", item("5", "http://d.example.com/v.deb", "10", "c2ln"), "5", "", std::nullopt, std::nullopt },
        { "a good one is offered, whatever else was left out", item("4", url, "10", "c2ln") + item("6", url, "10", ""), "1", "", "4", std::nullopt },
        { "a left-out one of another channel",
            item("5", "http://d.example.com/v.deb", "10", "c2ln", "<sparkle:channel>beta</sparkle:channel>"), "1", "", std::nullopt, std::nullopt },
        { "a left-out one of the chosen channel",
            item("5", "http://d.example.com/v.deb", "10", "c2ln", "<sparkle:channel>beta</sparkle:channel>"), "1", "beta", std::nullopt, "5" },
    };
    for (auto const& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto parsed = parseAppcast(feed(testCase.items));
        ASSERT_TRUE(parsed) << parsed.error();
        auto chosen = chooseUpdate(*parsed, { testCase.running, std::nullopt, testCase.channel, CheckKind::userStarted });
        EXPECT_EQ(chosen.offer ? std::optional(chosen.offer->version) : std::nullopt, testCase.offered);
        EXPECT_EQ(chosen.refused ? std::optional(chosen.refused->version) : std::nullopt, testCase.refused);
        if (chosen.refused) {
            // Rejected items keep their readable version, so the person can be told which release
            // it was: build 6 must come back as 0.6.0.
            EXPECT_EQ(chosen.refused->shortVersion, "0." + *testCase.refused + ".0");
            EXPECT_FALSE(chosen.refused->reason.empty());
        }
    }
}

TEST(UpdateSignature, AcceptsOnlyATrustedKeysSignatureOfTheWholeFile)
{
    // Three separate key pairs: two whose keys go into the accepted list, and one that makes valid
    // signatures but is not listed.
    Publisher current, next, stranger;
    std::string const content = "a release, byte for byte\n" + std::string(5000, 'x');
    // Two spaces separate the keys, so a run of blanks must count as one separator and not yield
    // an empty key between them.
    auto keys = parseSigningKeys(current.key() + "  " + next.key());
    ASSERT_EQ(keys.size(), 2u);

    EXPECT_TRUE(signatureMatches(content, current.sign(content), keys));
    EXPECT_TRUE(signatureMatches(content, next.sign(content), keys)) << "a second key lets the publisher rotate keys";
    EXPECT_FALSE(signatureMatches(content, stranger.sign(content), keys));
    EXPECT_FALSE(signatureMatches(content + "!", current.sign(content), keys)) << "a longer file";
    EXPECT_FALSE(signatureMatches(content.substr(1), current.sign(content), keys)) << "a shorter file";
    std::string flipped = content;
    // Changes the lowest bit of one byte, turning an x into a y. The length stays the same, so
    // only a check of the content itself can notice.
    flipped[100] ^= 1;
    EXPECT_FALSE(signatureMatches(flipped, current.sign(content), keys));
    EXPECT_FALSE(signatureMatches(content, "", keys));
    EXPECT_FALSE(signatureMatches(content, "not base64 at all!", keys));
    // The key is well-formed Base64, unlike the text in the line above, so this gets past a mere
    // check of the encoding.
    EXPECT_FALSE(signatureMatches(content, current.key(), keys)) << "a key is no signature";
    // With no keys configured the answer must be no, even for a signature that is otherwise
    // correct.
    EXPECT_FALSE(signatureMatches(content, current.sign(content), {}));

    // Entries that are not 32-byte Base64 keys are left out; the good one still counts.
    EXPECT_EQ(parseSigningKeys("PLACEHOLDER " + current.key() + " c2hvcnQ=").size(), 1u);
    EXPECT_TRUE(parseSigningKeys("   ").empty());
}

// Proves that verifyUpdateFile reads in pieces: a 64 MB file is checked while the process may grow
// by 32 MB. The order matters: sign and write the file, release the buffer, measure, lower the
// limit, check, then restore the limit before anything is asserted about the result.
TEST(UpdateSignature, ChecksAFileLargerThanTheMemoryItMayUse)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own mappings count against the limit";
#else
    Publisher publisher;
    auto keys = parseSigningKeys(publisher.key());
    std::string content(64 * 1024 * 1024, '\0');
    // Gives neighbouring pages different bytes, counting up and starting again at 0 after 256
    // pages, so the file is not one uniform run of zeros.
    for (size_t at = 0; at < content.size(); at += 4096)
        content[at] = static_cast<char>(at / 4096);
    auto signature = publisher.sign(content);
    auto file = makeTemporaryDirectory("large") / "vantrel-studio_0.2.0_amd64.deb";
    writeFile(file, content);
    // The buffer has to be gone before memory is measured. Measured earlier, its 64 MB would be
    // part of the limit and then free for reuse, giving the check 96 MB of room, enough to load
    // the whole file.
    content = std::string();
    content.shrink_to_fit();

    // Room for the program as it is and 32 MB more: half the file.
    std::ifstream status("/proc/self/status");
    long dataKilobytes = 0;
    for (std::string line; std::getline(status, line);) {
        // The line holds the name, blanks, a number and the unit kB. Cutting 7 characters removes
        // the name with its colon; stol then skips the blanks and stops at the unit.
        if (line.starts_with("VmData:"))
            dataKilobytes = std::stol(line.substr(7));
    }
    // If the line was not found, the limit would be 32 MB for the entire process rather than 32 MB
    // on top of what it uses.
    ASSERT_GT(dataKilobytes, 0);
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_DATA, &before), 0);
    struct rlimit limited = before;
    // The sum is in kilobytes, hence the final factor of 1024 to get bytes. Lowering the soft
    // limit alone keeps the hard limit as it was, so the process can raise it again without
    // privileges.
    limited.rlim_cur = static_cast<rlim_t>(dataKilobytes + 32 * 1024) * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &limited), 0);
    // The outer optional separates two failures: it stays empty if memory ran out, and otherwise
    // holds the answer of the check.
    std::optional<Result<void>> verified;
    try {
        verified = verifyUpdateFile(file, 64 * 1024 * 1024, signature, keys);
    } catch (std::bad_alloc const&) {
    }
    // Comes before the other assertions because they may allocate memory for their messages or
    // leave the test, which would keep the low limit in force for whatever runs next.
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &before), 0);
    ASSERT_TRUE(verified) << "the check ran out of memory";
    EXPECT_TRUE(verified->ok()) << verified->error();
#endif
}

TEST(UpdateSignature, ChecksOnlyARegularFileOfTheStatedLength)
{
    Publisher publisher;
    auto keys = parseSigningKeys(publisher.key());
    std::string const content = "a release\n";
    auto folder = makeTemporaryDirectory("checked");
    writeFile(folder / "release.deb", content);
    // Link and pipe stand next to the signed file. The link leads to bytes that match length and
    // signature, so being a link is the one reason left to refuse it.
    std::filesystem::create_symlink(folder / "release.deb", folder / "link.deb");
    // Opening a pipe for reading normally waits for a writer, and none comes here. The check
    // therefore has to recognise the pipe without blocking, or this test hangs.
    ASSERT_EQ(mkfifo((folder / "pipe.deb").c_str(), 0600), 0);
    struct Case {
        char const* name;
        std::filesystem::path file;
        std::uint64_t length;
        std::string signature;
        std::string failure;
    };
    // Apart from the first row, which passes, a row departs from the good file in one respect. The
    // content is 10 bytes long and the second row claims 11. The last column is a fragment of the
    // expected message, so a refusal for the wrong reason fails as well.
    for (auto const& testCase : std::vector<Case> {
             { "the signed file", folder / "release.deb", content.size(), publisher.sign(content), "" },
             { "a length that is not the file's", folder / "release.deb", content.size() + 1, publisher.sign(content), "not as long" },
             { "a signature of other bytes", folder / "release.deb", content.size(), publisher.sign("another release\n"), "not signed" },
             { "a link to the signed file", folder / "link.deb", content.size(), publisher.sign(content), "could not be read" },
             { "a named pipe", folder / "pipe.deb", content.size(), publisher.sign(content), "not a file" },
             { "no file", folder / "missing.deb", content.size(), publisher.sign(content), "could not be read" },
         }) {
        auto verified = verifyUpdateFile(testCase.file, testCase.length, testCase.signature, keys);
        // An empty fragment stands for success. Otherwise an unexpected success is turned into
        // npos, the same value as a fragment that was not found, so both fail the one comparison.
        if (testCase.failure.empty())
            EXPECT_TRUE(verified.ok()) << testCase.name << ": " << verified.error();
        else
            EXPECT_NE(verified.ok() ? std::string::npos : verified.error().find(testCase.failure), std::string::npos) << testCase.name;
    }
}

TEST(UpdateFiles, SavesEveryPackageUnderAPlainNameEndingInDeb)
{
    // Sets the two fields that the expected names depend on, address and type, and leaves the rest
    // of the item at its defaults.
    auto named = [](std::string const& url, std::string const& type = "application/vnd.debian.binary-package") {
        AppcastItem item;
        item.enclosureURL = url;
        item.type = type;
        return updateFileName(item);
    };
    struct Case {
        std::string url;
        std::string type;
        std::string name;
    };
    std::string const deb = "application/vnd.debian.binary-package";
    // The name is the last part of the path, without query or fragment. A Debian package gets .deb
    // added if it lacks it, so download becomes download.deb. An empty last part, a leading dot or
    // a percent escape gives the fixed fallback name instead of a repaired one. Other types keep
    // their name as it is: get stays get.
    for (auto const& [url, type, name] : std::vector<Case> {
             { "https://d.example.com/vantrel-studio_0.2.0_amd64.deb", deb, "vantrel-studio_0.2.0_amd64.deb" },
             { "https://d.example.com/vantrel-studio_0.2.0~rc1_amd64.deb", deb, "vantrel-studio_0.2.0~rc1_amd64.deb" },
             { "https://d.example.com/download?id=2", deb, "download.deb" },
             { "https://d.example.com/releases/", deb, "vantrel-studio-update.deb" },
             { "https://d.example.com/.profile", deb, "vantrel-studio-update.deb" },
             { "https://d.example.com/a%20b.deb", deb, "vantrel-studio-update.deb" },
             { "https://d.example.com/x.deb?id=2#top", "", "x.deb" },
             { "https://d.example.com/vantrel-studio-0.2.0.tar.gz", "application/gzip", "vantrel-studio-0.2.0.tar.gz" },
             { "https://d.example.com/get?file=1", "application/gzip", "get" },
         }) {
        EXPECT_EQ(named(url, type), name) << url;
    }
}
