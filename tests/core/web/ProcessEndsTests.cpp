/*
 * Checks the rule that decides whether a page is reloaded after its web process ends. Times are
 * passed in, so a minute can be tested without waiting, and each ProcessEnds remembers the ends
 * reported to it until it is reset.
 */
#include "core/web/ProcessEnds.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace std::chrono_literals;

TEST(ProcessEnds, TheThirdEndWithinAMinuteGivesThePageUp)
{
    auto const start = ProcessEnds::Clock::time_point {} + 1000s;
    struct Case {
        char const* name;
        std::vector<std::chrono::milliseconds> ends; // after start
        std::vector<bool> reloads;
    };
    // At 60s the end at 0ms no longer counts, so only two remain and the page reloads; at 59999ms
    // it still counts as the first of three. Once refused, a further quick end is refused as well.
    std::vector<Case> const cases = {
        { "three quick ends", { 0ms, 500ms, 1000ms }, { true, true, false } },
        { "the first end is a minute old at the third", { 0ms, 30s, 60s }, { true, true, true } },
        { "just inside the minute", { 0ms, 30s, 59999ms }, { true, true, false } },
        { "an end every forty seconds", { 0ms, 40s, 80s, 120s, 160s }, { true, true, true, true, true } },
        { "ends after being given up stay given up", { 0ms, 1s, 2s, 3s }, { true, true, false, false } },
    };
    for (auto const& test : cases) {
        ProcessEnds ends;
        std::vector<bool> reloads;
        for (auto at : test.ends)
            reloads.push_back(ends.reloadAfterEnd(start + at));
        EXPECT_EQ(reloads, test.reloads) << test.name;
    }

    ProcessEnds ends;
    ends.reloadAfterEnd(start);
    ends.reloadAfterEnd(start + 1s);
    EXPECT_FALSE(ends.reloadAfterEnd(start + 2s));
    // Without the reset, the end at 3s would be refused. After it, counting starts anew and two
    // more reloads are granted.
    ends.reset();
    EXPECT_TRUE(ends.reloadAfterEnd(start + 3s));
    EXPECT_TRUE(ends.reloadAfterEnd(start + 4s));
    EXPECT_FALSE(ends.reloadAfterEnd(start + 5s));
}
