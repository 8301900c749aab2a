/*
 * Turns hand-built feed text into appcast items, picks the update among such items, and checks
 * signatures over file contents. The parsing tests put strings together with feed and item, pass
 * them to parseAppcast and compare what was kept and what was rejected. The choice test skips the
 * parser and makes its items with release, so a parsing fault can't disturb it. The signature test
 * signs with Publisher objects and checks against the key list that parseSigningKeys reads from
 * text. Most checks run through tables of cases, and the tests share no state with each other.
 */
#include "core/app/Updater.h"
#include "core/app/updates/Appcast.h"
#include "core/app/updates/UpdateSignature.h"
#include "Publisher.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The feed's namespace as a feed writer declares it; the parser goes by the prefix.
std::string feed(std::string const& items)
{
    // KeepsTheFieldsAndLoadsNoEntity repeats this declaration word for word and cuts it off by its
    // length. If it changes here, it must change there too, or that document is cut in the wrong
    // place.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"https://vantrel.app/xml-namespaces/updates\">\n"
           "<channel><title>Vantrel Studio</title>\n"
        + items + "</channel></rss>\n";
}

// Nothing is escaped, so the arguments must already be valid XML text, and more goes in as raw
// elements before the enclosure. The length is a string so that damaged values can be written.
// Build "5" gives the title "Version 5" and the short version "0.5.0".
std::string item(std::string const& build, std::string const& url, std::string const& length, std::string const& signature,
    std::string const& more = "")
{
    // An empty signature leaves the whole attribute out, so the case tests an absent attribute and
    // not an empty one.
    std::string signed_ = signature.empty() ? "" : " sparkle:edSignature=\"" + signature + "\"";
    return "<item><title>Version " + build + "</title>" + more + "<enclosure url=\"" + url + "\" length=\"" + length
        + "\" type=\"application/vnd.debian.binary-package\" sparkle:version=\"" + build + "\" sparkle:shortVersionString=\"0."
        + build + ".0\"" + signed_ + "/></item>\n";
}

// Keeps the order of the items, so comparing the result checks the feed order as well as the
// contents.
std::vector<std::string> builds(Appcast const& appcast)
{
    std::vector<std::string> found;
    for (auto const& each : appcast.items)
        found.push_back(each.version);
    return found;
}

// Sets the version alone; the other fields keep their defaults, which is enough for chooseUpdate
// in these tests.
AppcastItem release(std::string build)
{
    AppcastItem item;
    item.version = std::move(build);
    return item;
}

} // namespace

// Tells two kinds of failure apart: a document that can't be read fails as a whole, while an item
// that can't be offered is counted in rejected and its neighbours stay. In the missing signature
// case build 3 is rejected and build 4 is still offered.
TEST(Appcast, ReadsTheItemsThatCanBeOffered)
{
    std::string const url = "https://downloads.example.com/vantrel-studio_0.2.0_amd64.deb";
    // When readable is false, offered and rejected are not looked at.
    struct Case {
        char const* name;
        std::string document;
        bool readable;
        std::vector<std::string> offered;
        size_t rejected;
    };
    // Several rows guard against half-read values: "12ab" must not pass as the length 12, and
    // "2..1" fails on its empty middle part. The first row expects 3, 12, 7 back, so the parser
    // must not sort. The damaged feed is cut after 200 characters, in the middle of the enclosure
    // tag, which leaves its elements open.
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
        // An unexpected outcome ends the whole test here, so later rows don't run. The error text
        // is read only when parsing failed.
        ASSERT_EQ(parsed.ok(), testCase.readable) << (parsed ? "" : parsed.error());
        if (!parsed)
            continue;
        EXPECT_EQ(builds(*parsed), testCase.offered);
        EXPECT_EQ(parsed->rejected.size(), testCase.rejected);
    }
}

// The first item checks each field that is read from a feed, the second a release notes link that
// is not https. The document also declares an external entity that points to a local file, whose
// text must not turn up in the description.
TEST(Appcast, KeepsTheFieldsAndLoadsNoEntity)
{
    // The file holds words that occur nowhere in the feed, so finding them later would prove that
    // the entity was loaded.
    auto secret = makeTemporaryDirectory("entity") / "secret.txt";
    writeFile(secret, "do not read me");
    // A DOCTYPE has to stand between the XML declaration and the root element. The feed brings its
    // own declaration, and a second one further down would be malformed, so substr removes it; it
    // applies to the result of feed, not to the whole sum.
    std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY leak SYSTEM \"file://" + secret.string() + "\">]>\n"
        + feed(item("5", "https://d.example.com/v.deb", "4096", "c2lnbmF0dXJl",
                   "<description>Faster start &amp; fixes. &leak;</description>"
                   "<sparkle:releaseNotesLink>https://vantrel.app/notes/5</sparkle:releaseNotesLink>")
                   + item("6", "https://d.example.com/w.deb", "1", "c2ln", "<sparkle:releaseNotesLink>http://vantrel.app/notes/6</sparkle:releaseNotesLink>"))
              .substr(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n").size());
    auto parsed = parseAppcast(document);
    ASSERT_TRUE(parsed) << parsed.error();
    // Both items are kept: a refused notes link costs the item its link, not its place in the
    // feed.
    ASSERT_EQ(parsed->items.size(), 2u);
    auto const& first = parsed->items[0];
    EXPECT_EQ(first.title, "Version 5");
    EXPECT_EQ(first.shortVersion, "0.5.0");
    EXPECT_EQ(first.enclosureURL, "https://d.example.com/v.deb");
    EXPECT_EQ(first.length, 4096u);
    EXPECT_EQ(first.type, "application/vnd.debian.binary-package");
    EXPECT_EQ(first.signature, "c2lnbmF0dXJl");
    EXPECT_EQ(first.releaseNotesURL, "https://vantrel.app/notes/5");
    // Stops the test before the next lines read through an empty description.
    ASSERT_TRUE(first.description);
    EXPECT_NE(first.description->find("Faster start & fixes."), std::string::npos);
    EXPECT_EQ(first.description->find("do not read me"), std::string::npos);
    // Notes are shown in a web view, so only an https page is taken.
    EXPECT_FALSE(parsed->items[1].releaseNotesURL);
}

// First checks the comparison of two build numbers on its own, then the choice that depends on
// such an order.
TEST(Appcast, OrdersBuildNumbersAndChoosesTheUpdate)
{
    // An empty order means the two can't be compared, because one of them is not a build number.
    struct Order {
        char const* left;
        char const* right;
        std::optional<int> order;
    };
    // Parts are compared as numbers, so 1.10 is above 1.9 and 007 equals 7. A missing part counts
    // as zero, which makes 7.0 equal to 7. The number with 30 digits fits in no 64-bit integer, so
    // the comparison must not depend on such a conversion.
    for (auto const& [left, right, order] : std::vector<Order> {
             { "41", "42", -1 }, { "42", "42", 0 }, { "42.1", "42", 1 }, { "100", "99", 1 }, { "1.10", "1.9", 1 },
             { "007", "7", 0 }, { "7.0", "7", 0 }, { "123456789012345678901234567890", "9", 1 }, { "1a", "1", std::nullopt },
             { "", "1", std::nullopt } }) {
        EXPECT_EQ(compareBuildNumbers(left, right), order) << left << " vs " << right;
    }

    // The highest build stands in the middle, so taking the first or the last item would fail.
    std::vector<AppcastItem> items = { release("3"), release("12"), release("7") };
    struct Choice {
        char const* name;
        std::string running;
        std::optional<std::string> skipped;
        CheckKind kind;
        std::optional<std::string> offered;
    };
    // With build 1 running and 12 skipped, an automatic check offers nothing, although 7 is newer
    // than 1: the choice does not fall back to a lower build. Skipping 7 leaves 12 on offer. An
    // empty running build is accepted here as the lowest, though compareBuildNumbers gives no
    // order for an empty string.
    for (auto const& testCase : std::vector<Choice> {
             { "the highest build, whatever the feed order", "1", std::nullopt, CheckKind::automatic, "12" },
             { "nothing when the running build is as high", "12", std::nullopt, CheckKind::userStarted, std::nullopt },
             { "nothing when the running build is higher", "20", std::nullopt, CheckKind::automatic, std::nullopt },
             { "a skipped build is not offered automatically", "1", "12", CheckKind::automatic, std::nullopt },
             { "a skipped build is offered when the person asks", "1", "12", CheckKind::userStarted, "12" },
             { "a build above the skipped one is offered", "1", "7", CheckKind::automatic, "12" },
             { "no running build counts as the lowest", "", std::nullopt, CheckKind::automatic, "12" },
         }) {
        auto chosen = chooseUpdate(items, testCase.running, testCase.skipped, testCase.kind);
        EXPECT_EQ(chosen ? std::optional(chosen->version) : std::nullopt, testCase.offered) << testCase.name;
    }
}

TEST(UpdateSignature, AcceptsOnlyATrustedKeysSignatureOfTheWholeFile)
{
    // The stranger's key never enters the key list, so its signature is well formed but must not
    // count.
    Publisher current, next, stranger;
    std::string const content = "a release, byte for byte\n" + std::string(5000, 'x');
    // Two spaces between the keys check that a run of blanks makes no extra entry.
    auto keys = parseSigningKeys(current.key() + "  " + next.key());
    // With an empty list the refusals below would pass for the wrong reason.
    ASSERT_EQ(keys.size(), 2u);

    EXPECT_TRUE(signatureMatches(content, current.sign(content), keys));
    EXPECT_TRUE(signatureMatches(content, next.sign(content), keys)) << "a second key lets the publisher rotate keys";
    EXPECT_FALSE(signatureMatches(content, stranger.sign(content), keys));
    EXPECT_FALSE(signatureMatches(content + "!", current.sign(content), keys)) << "a longer file";
    EXPECT_FALSE(signatureMatches(content.substr(1), current.sign(content), keys)) << "a shorter file";
    std::string flipped = content;
    // Changes one bit in the run of x characters, turning an x into a y. The length stays the
    // same, so only the content can give it away.
    flipped[100] ^= 1;
    EXPECT_FALSE(signatureMatches(flipped, current.sign(content), keys));
    EXPECT_FALSE(signatureMatches(content, "", keys));
    EXPECT_FALSE(signatureMatches(content, "not base64 at all!", keys));
    EXPECT_FALSE(signatureMatches(content, current.key(), keys)) << "a key is no signature";
    // An empty key list refuses even a genuine signature; having no keys must not mean having no
    // check.
    EXPECT_FALSE(signatureMatches(content, current.sign(content), {}));

    // Entries that are not 32-byte Base64 keys are left out; the good one still counts.
    EXPECT_EQ(parseSigningKeys("PLACEHOLDER " + current.key() + " c2hvcnQ=").size(), 1u);
    EXPECT_TRUE(parseSigningKeys("   ").empty());
}
