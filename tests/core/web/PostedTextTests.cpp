#include "core/web/Bridge.h"
#include "core/web/PostedText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vantrel;
using nlohmann::json;

TEST(PostedText, LoneSurrogatesReadAsReplacementsAndTheIdKeepsThem)
{
    struct Case {
        std::string posted;
        std::string readable;
        std::optional<std::string> exactId;
    };
    std::vector<Case> const cases = {
        // A lone high half in the id, and one in another member.
        { R"({"id":"a\ud800","name":"x\ud800"})", R"({"id":"a\ufffd","name":"x\ufffd"})", "a\xED\xA0\x80" },
        // A lone low half, and a pair the wrong way round.
        { R"({"type":"files","id":"\udc00\ud83d"})", R"({"type":"files","id":"\ufffd\ufffd"})", "\xED\xB0\x80\xED\xA0\xBD" },
        // A whole pair stays as it is, and needs nothing kept.
        { R"({"id":"\ud83d\ude00"})", R"({"id":"\ud83d\ude00"})", std::nullopt },
        // An escaped backslash before "u" is no escape.
        { R"({"id":"\\ud800"})", R"({"id":"\\ud800"})", std::nullopt },
        // Only the message's own id is kept, not a nested one.
        { R"({"inner":{"id":"\ud800"},"list":["\ud800"]})", R"({"inner":{"id":"\ufffd"},"list":["\ufffd"]})", std::nullopt },
        // Text cut short stays cut short.
        { R"({"id":"\ud8)", R"({"id":"\ud8)", std::nullopt },
    };
    for (auto const& test : cases) {
        auto readable = PostedText::readable(test.posted);
        EXPECT_EQ(readable.json, test.readable) << test.posted;
        EXPECT_EQ(readable.exactId, test.exactId) << test.posted;
        // Text with a surrogate escape is never taken for text without one.
        if (readable.json != test.posted) {
            EXPECT_TRUE(PostedText::mayHoldSurrogates(test.posted)) << test.posted;
        }
    }
    EXPECT_FALSE(PostedText::mayHoldSurrogates(R"({"id":"r1","text":"\u00e4 \n"})"));
}

TEST(PostedText, ExactLiteralsGiveThePageItsOwnCodeUnits)
{
    EXPECT_EQ(PostedText::exactLiteral("a\xED\xA0\x80" "b"), R"("a\ud800b")");
    EXPECT_EQ(PostedText::exactLiteral("\xED\xB0\x80\xED\xA0\xBD"), R"("\udc00\ud83d")");
    EXPECT_EQ(PostedText::exactLiteral("\xF0\x9F\x98\x80 \"q\" \\ \n\x01"), "\"\xF0\x9F\x98\x80 \\\"q\\\" \\\\ \\n\\u0001\"");
    // Bytes that are no UTF-8 at all, and overlong forms.
    EXPECT_EQ(PostedText::exactLiteral("\xff\xC0\x80" "a\xE2\x82"), R"("\ufffd\ufffd\ufffda\ufffd\ufffd")");
    // The same text as the JSON writer gives for ordinary ids.
    for (std::string id : { "r1", "ä ö", "tab\there", "" })
        EXPECT_EQ(PostedText::exactLiteral(id), json(id).dump()) << id;
}
