#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/app/UpdateConfiguration.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace vantrel;
using namespace vantrel::testing;

TEST(UpdateConfiguration, FeedAndKeyRules)
{
    // The bundle values are JSON rather than strings, so a row can hold a wrong type such as 42.
    // An empty optional leaves the key out of the file.
    struct Case {
        std::optional<std::string> preference;
        std::optional<nlohmann::json> bundleFeed;
        std::optional<nlohmann::json> bundleKey;
        std::optional<std::string> feedURL;
        bool configured;
    };
    std::string const good = "https://updates.example.com/appcast.xml";
    std::string const key = "bWFkZSB1cCBrZXkgZm9yIHRlc3Rz";
    // A blank preference falls back to the bundle's feed, but one that is refused does not: the
    // row with the .invalid preference has a good bundle feed and still ends unconfigured. The
    // scheme must be lower-case https with a host after it, while .invalid is refused in either
    // letter case. Text in the key's place must be more than blanks, and blanks around a good key
    // do no harm.
    std::vector<Case> cases = {
        { std::nullopt, good, key, good, true },
        { "  \t ", good, key, good, true },
        { " https://mine.example.org/feed.xml\t", good, key, "https://mine.example.org/feed.xml", true },
        { std::nullopt, "http://updates.example.com/appcast.xml", key, "http://updates.example.com/appcast.xml", false },
        { std::nullopt, "HTTPS://updates.example.com/appcast.xml", key, "HTTPS://updates.example.com/appcast.xml", false },
        { std::nullopt, "https://updates.invalid/appcast.xml", key, "https://updates.invalid/appcast.xml", false },
        { "https://feed.example.invalid/a.xml", good, key, "https://feed.example.invalid/a.xml", false },
        { std::nullopt, "https://Feed.Example.INVALID/a.xml", key, "https://Feed.Example.INVALID/a.xml", false },
        { std::nullopt, "https:///appcast.xml", key, "https:///appcast.xml", false },
        { std::nullopt, "not a url at all", key, "not a url at all", false },
        { std::nullopt, "", key, std::nullopt, false },
        { std::nullopt, 42, key, std::nullopt, false },
        { std::nullopt, std::nullopt, key, std::nullopt, false },
        { std::nullopt, good, std::nullopt, good, false },
        { std::nullopt, good, "  ", good, false },
        { std::nullopt, good, 7, good, false },
        { std::nullopt, good, "xxPLACEHOLDERxx", good, false },
        { std::nullopt, "https://updates.example.com:8443/linux/appcast.xml?channel=stable", key,
            "https://updates.example.com:8443/linux/appcast.xml?channel=stable", true },
        { std::nullopt, "https:appcast.xml", key, "https:appcast.xml", false },
        { std::nullopt, "ftp://updates.example.com/appcast.xml", key, "ftp://updates.example.com/appcast.xml", false },
        { std::nullopt, good, " " + key + "\t", good, true },
        // Only spaces and tabs are trimmed; a line break stays part of the address.
        { "\nhttps://mine.example.org/feed.xml", good, key, "\nhttps://mine.example.org/feed.xml", false },
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        auto const& testCase = cases[index];
        // A new folder for each row keeps the info.json of the row before out of reach.
        auto resources = makeTemporaryDirectory("resources");
        nlohmann::json info = nlohmann::json::object();
        if (testCase.bundleFeed)
            info["UpdateFeedURL"] = *testCase.bundleFeed;
        if (testCase.bundleKey)
            info["UpdatePublicKey"] = *testCase.bundleKey;
        writeFile(resources / "info.json", info.dump());
        BundleInfo::setResourcesDirectory(resources);
        // The preference is shared by the rows, so one without a value has to remove what an
        // earlier row stored.
        if (testCase.preference)
            Preferences::shared().setString(PreferenceKey::updateFeedURL, *testCase.preference);
        else
            Preferences::shared().remove(PreferenceKey::updateFeedURL);

        auto configuration = updateConfiguration();
        EXPECT_EQ(configuration.feedURL, testCase.feedURL) << "case " << index;
        EXPECT_EQ(configuration.configured, testCase.configured) << "case " << index;
        // A reason is given exactly when the updater is not configured.
        EXPECT_EQ(configuration.reason.has_value(), !testCase.configured) << "case " << index;
    }
}
