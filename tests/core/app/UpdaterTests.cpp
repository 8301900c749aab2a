#include "core/app/BundleInfo.h"
#include "core/app/Preferences.h"
#include "core/app/Updater.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

constexpr char goodKey[] = "Zm9yIHRoZSB0ZXN0cyBvbmx5LCBub3QgYSByZWFsIGtleSE=";

} // namespace

TEST(Updater, FeedAddressIsTheFirstCandidateThatIsNotBlank)
{
    struct Case {
        std::optional<std::string> preference;
        std::optional<std::string> bundle;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { std::nullopt, std::nullopt, std::nullopt },
        { "https://a.example/feed.xml", "https://b.example/feed.xml", "https://a.example/feed.xml" },
        { "   ", "https://b.example/feed.xml", "https://b.example/feed.xml" },
        { "\t \t", "\t https://b.example/feed.xml \t", "https://b.example/feed.xml" },
        { "", "", std::nullopt },
        { std::nullopt, " \t ", std::nullopt },
        // Only spaces and tabs are trimmed; a line feed is part of the address.
        { "\nhttps://a.example/feed.xml", std::nullopt, "\nhttps://a.example/feed.xml" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(Updater::feedAddress(c.preference, c.bundle), c.expected)
            << "preference " << c.preference.value_or("(none)") << ", bundle " << c.bundle.value_or("(none)");
}

TEST(Updater, UpdatesAreConfiguredOnlyWithAnHttpsFeedAndARealKey)
{
    struct Case {
        std::optional<std::string> feed;
        std::optional<std::string> key;
        bool configured;
    };
    Case const cases[] = {
        { "https://updates.example/appcast.xml", goodKey, true },
        { "https://updates.example:8443/linux/appcast.xml?channel=stable", goodKey, true },
        { std::nullopt, goodKey, false },
        { "https://updates.example/appcast.xml", std::nullopt, false },
        { "http://updates.example/appcast.xml", goodKey, false },
        { "HTTPS://updates.example/appcast.xml", goodKey, false },
        { "ftp://updates.example/appcast.xml", goodKey, false },
        { "https://updates.invalid/appcast.xml", goodKey, false },
        { "https://feed.updates.INVALID/appcast.xml", goodKey, false },
        { "https:///appcast.xml", goodKey, false },
        { "https:appcast.xml", goodKey, false },
        { "not a url", goodKey, false },
        { "https://updates.example/appcast.xml", "", false },
        { "https://updates.example/appcast.xml", " \t ", false },
        { "https://updates.example/appcast.xml", "PLACEHOLDER", false },
        { "https://updates.example/appcast.xml", std::string("abc") + "PLACEHOLDER" + "def", false },
        { "https://updates.example/appcast.xml", " " + std::string(goodKey) + "\t", true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(Updater::updatesConfigured(c.feed, c.key), c.configured)
            << "feed " << c.feed.value_or("(none)") << ", key " << c.key.value_or("(none)");
}

// The user's feed address wins over the bundle's, and the key comes from the bundle.
TEST(Updater, TheSharedUpdaterReadsThePreferenceBeforeTheBundle)
{
    auto resources = makeTemporaryDirectory("resources");
    writeFile(resources / "info.json",
        std::string(R"({"UpdateFeedURL": "http://insecure.example/appcast.xml", "UpdatePublicKey": ")") + goodKey + "\"}");
    BundleInfo::setResourcesDirectory(resources);
    Preferences::shared().setString(PreferenceKey::updateFeedURL, " https://updates.example/appcast.xml ");
    EXPECT_TRUE(Updater::shared().updatesConfigured());
}
