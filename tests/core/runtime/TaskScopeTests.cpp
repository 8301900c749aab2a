/*
 * Runs coroutine tasks inside a TaskScope and checks that none of them resumes, or leaves a frame
 * behind, once the scope is cancelled or gone. A table crosses four kinds of wait with three
 * moments of cancelling; each case gets its own Fixture, whose Record counts the live frames and
 * notes whether the code after the wait ran. The tests turn the main loop themselves, which gives
 * timers and finished background work their chance to resume a task. Separate tests cover a task
 * that cancels its own scope, work awaited in another scope, timed waits on a Completion, and
 * overlapping background jobs.
 */
#include "core/runtime/Async.h"
#include "core/runtime/TaskScope.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace vantrel;
using vantrel::testing::runMainLoopFor;
using vantrel::testing::runMainLoopUntil;

namespace {

// Counts the frames alive: each task holds one, so a frame that is never destroyed shows up.
struct Alive {
    explicit Alive(int& count)
        : m_count(count)
    {
        ++m_count;
    }
    // A copy would decrement the count without having incremented it.
    Alive(Alive const&) = delete;
    ~Alive() { --m_count; }
    int& m_count;
};

struct Record {
    int alive = 0;
    bool started = false;
    bool resumed = false;
};

// Holds a second Alive on the same counter: while the nested wait is pending the count is 2, and
// destroying the outer frame has to bring it down to 0.
Task<int> nestedValue(Record& record)
{
    Alive frame(record.alive);
    co_await sleepFor(20ms);
    co_return 1;
}

// What the task under test waits for.
enum class Wait { timer, background, nested, otherOwner };

struct Fixture {
    Record record;
    TaskScope other; // the other owner's scope, for the last kind of wait
    Completion otherDone;
    // Shared because background work can outlive the task that asked for it: the lambda keeps its
    // own reference, so the flag stays valid after the frame is destroyed.
    std::shared_ptr<std::atomic<bool>> workRan = std::make_shared<std::atomic<bool>>(false);
};

Task<> waiting(Fixture& fixture, Wait kind)
{
    Alive frame(fixture.record.alive);
    fixture.record.started = true;
    switch (kind) {
    case Wait::timer:
        co_await sleepFor(20ms);
        break;
    case Wait::background: {
        auto work = [ran = fixture.workRan] {
            std::this_thread::sleep_for(20ms);
            *ran = true;
            return std::string("done");
        };
        (void)co_await onBackground(std::move(work));
        break;
    }
    case Wait::nested:
        (void)co_await nestedValue(fixture.record);
        break;
    case Wait::otherOwner:
        // No timer ends this wait. It ends when the test, or a task in `other`, calls complete().
        co_await fixture.otherDone.wait();
        break;
    }
    // Reached only if the wait really resumed this frame; a frame destroyed at its suspension
    // never sets it.
    fixture.record.resumed = true;
}

enum class Cancel { beforeItsFirstSuspension, whileSuspended, afterItEnded };

struct Case {
    Wait wait;
    Cancel cancel;
};

// Both arrays are indexed by enum value, so their order must follow the enumerators. {
// Wait::nested, Cancel::whileSuspended } picks entries 2 and 1 and gives "nested_whileSuspended".
// GoogleTest needs these names to be unique and made of letters, digits and underscores.
std::string name(Case const& entry)
{
    static char const* const waits[] = { "timer", "background", "nested", "otherOwner" };
    static char const* const cancels[] = { "beforeItsFirstSuspension", "whileSuspended", "afterItEnded" };
    return std::string(waits[static_cast<int>(entry.wait)]) + "_" + cancels[static_cast<int>(entry.cancel)];
}

class TaskScopeCancellation : public ::testing::TestWithParam<Case> { };

TEST_P(TaskScopeCancellation, NothingResumesAfterItAndNothingIsLeft)
{
    auto const [wait, cancel] = GetParam();
    Fixture fixture;
    {
        TaskScope scope;
        if (cancel == Cancel::beforeItsFirstSuspension) {
            // An observer that ends the scope from inside the task's first steps.
            scope.spawn([&] {
                auto task = waiting(fixture, wait);
                return task;
            });
            scope.cancel();
        } else {
            scope.spawn([&] { return waiting(fixture, wait); });
            // spawn runs the task up to its first suspension before it returns, so this holds
            // without a turn of the main loop.
            EXPECT_TRUE(fixture.record.started);
            EXPECT_EQ(scope.size(), 1u);
            if (cancel == Cancel::afterItEnded) {
                // The other owner finishes its part; the rest end by themselves.
                fixture.other.spawn([](Completion& done) -> Task<> {
                    // The Completion comes in as a parameter, not a capture, because this closure
                    // is a temporary and is gone when the sleep ends.
                    co_await sleepFor(5ms);
                    done.complete();
                }(fixture.otherDone));
                ASSERT_TRUE(runMainLoopUntil([&] { return fixture.record.resumed; }));
                // `resumed` is set while the task is still running its last lines, so the loop
                // gets a little longer for the scope to drop it.
                runMainLoopFor(10ms);
                EXPECT_EQ(scope.size(), 0u) << "a finished task is let go";
            }
            scope.cancel();
        }
        EXPECT_EQ(scope.size(), 0u);
    }
    if (cancel != Cancel::afterItEnded) {
        EXPECT_EQ(fixture.record.alive, 0) << "the suspended frames are destroyed at once";
    }

    // Whatever the task waited for comes and goes: the other owner completes, the work ends.
    fixture.otherDone.complete();
    // Longer than the 20 ms timers and the 20 ms of background work, so a resumption that should
    // not happen has time to show.
    runMainLoopFor(80ms);
    EXPECT_EQ(fixture.record.alive, 0);
    EXPECT_EQ(fixture.record.resumed, cancel == Cancel::afterItEnded);
    if (wait == Wait::background && cancel == Cancel::whileSuspended) {
        // The worker may start late, so the flag is polled instead of read once.
        EXPECT_TRUE(runMainLoopUntil([&] { return fixture.workRan->load(); })) << "the work itself ran to its end";
    }
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (auto wait : { Wait::timer, Wait::background, Wait::nested, Wait::otherOwner })
        for (auto cancel : { Cancel::beforeItsFirstSuspension, Cancel::whileSuspended, Cancel::afterItEnded })
            cases.push_back({ wait, cancel });
    return cases;
}

// Gives 4 x 3 = 12 tests, with names ending in the form timer_whileSuspended.
INSTANTIATE_TEST_SUITE_P(Table, TaskScopeCancellation, ::testing::ValuesIn(allCases()),
    [](auto const& info) { return name(info.param); });

// The scope's own task ends it: the task runs on to its next suspension, and is destroyed there.
Task<> cancelsItsOwnScope(TaskScope& scope, Record& record, bool& afterCancel)
{
    Alive frame(record.alive);
    co_await sleepFor(1ms);
    scope.cancel();
    // Shows that cancel() did not destroy the frame that was calling it.
    afterCancel = true;
    co_await sleepFor(1ms);
    record.resumed = true;
}

TEST(TaskScope, ATaskThatEndsItsOwnScopeStopsAtItsNextSuspension)
{
    TaskScope scope;
    Record record;
    bool afterCancel = false;
    scope.spawn([&] { return cancelsItsOwnScope(scope, record, afterCancel); });
    ASSERT_TRUE(runMainLoopUntil([&] { return afterCancel; }));
    runMainLoopFor(20ms);
    EXPECT_FALSE(record.resumed);
    EXPECT_EQ(record.alive, 0);
}

// Another owner's work is awaited through runIn: the waiter may go, the work goes on.
Task<> stepsInOrder(std::string& trace)
{
    trace += "a";
    co_await sleepFor(10ms);
    trace += "b";
}

Task<> waitsForTheOther(TaskScope& other, std::string& trace)
{
    // The work gets a reference to the test's string and to nothing in this frame, so it can go on
    // after this frame is destroyed.
    co_await runIn(other, [&] { return stepsInOrder(trace); });
    trace += "w";
}

TEST(TaskScope, RunInKeepsTheWorkWithItsOwnerAndReleasesTheWaiterWhenItEnds)
{
    TaskScope owner;
    std::string trace;
    {
        // This scope ends right after "a" is written, while the work sleeps for 10 ms. The work
        // must still add "b", and no "w" may follow.
        TaskScope waiter;
        waiter.spawn([&] { return waitsForTheOther(owner, trace); });
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return trace.size() >= 2; }));
    runMainLoopFor(20ms);
    EXPECT_EQ(trace, "ab") << "the work ended though its waiter went away first";

    trace.clear();
    TaskScope waiter;
    waiter.spawn([&] { return waitsForTheOther(owner, trace); });
    // Now the owner goes first: the work is destroyed before its "b", and the waiter is released
    // all the same, which gives "aw".
    owner.cancel();
    ASSERT_TRUE(runMainLoopUntil([&] { return trace == "aw"; })) << trace;
}

TEST(Completion, WaitForGivesWhetherItHappenedInTime)
{
    Completion done;
    std::optional<bool> first;
    std::optional<bool> second;
    TaskScope scope;
    // Named: the coroutine reaches what it captured through this closure, which must outlive it.
    auto body = [&]() -> Task<> {
        first = co_await done.waitFor(10ms);
        co_await sleepFor(1ms);
        // Dispatched so that it completes on a later turn of the loop, when the second wait has
        // already begun.
        dispatch([&] { done.complete(); });
        second = co_await done.waitFor(5s);
    };
    scope.spawn(body);
    ASSERT_TRUE(runMainLoopUntil([&] { return second.has_value(); }, 2s));
    // An empty optional is not equal to false, so this also shows that the first wait returned.
    EXPECT_EQ(first, false);
    EXPECT_EQ(second, true);
}

TEST(BackgroundPool, RunsManyJobsAtOnceOnThreadsItOwns)
{
    std::atomic<int> finished = 0;
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    for (int index = 0; index < 8; ++index) {
        background::post([&] {
            int now = ++running;
            int seen = most.load();
            // Raises `most` to `now` unless it is already as high. A failed exchange reloads
            // `seen`: with now = 3, if another thread has just stored 4, `seen` becomes 4 and the
            // loop ends.
            while (now > seen && !most.compare_exchange_weak(seen, now)) { }
            std::this_thread::sleep_for(50ms);
            --running;
            // Comes last because the counters are locals of the test, which may return as soon as
            // it sees 8.
            ++finished;
        });
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return finished == 8; }));
    EXPECT_GE(most.load(), 4) << "slow jobs do not queue behind each other";
}

} // namespace
