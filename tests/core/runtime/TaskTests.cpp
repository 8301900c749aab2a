/*
 * Follows values, exceptions and thread changes through co_await, and the order of callbacks
 * queued with dispatch. The coroutines write what they saw into variables of the test through
 * reference parameters; the test starts them, mostly in the shared testTasks() scope, and turns
 * the main loop until one of those variables changes. That variable is the last one the test
 * needs, or is set in the same uninterrupted run as the others, so they can be read right after.
 */
#include "core/runtime/Async.h"
#include "core/runtime/TaskScope.h"
#include "support/TestEnvironment.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace vantrel;
using vantrel::testing::runMainLoopUntil;
using vantrel::testing::testTasks;

namespace {

Task<int> delayedValue(int value, std::chrono::milliseconds delay)
{
    co_await sleepFor(delay);
    co_return value;
}

Task<int> sumOfTwo()
{
    // The two waits run one after the other: the second task is not created until the first has
    // given its 2, and 2 + 3 makes the 5 the test expects.
    int first = co_await delayedValue(2, 20ms);
    int second = co_await delayedValue(3, 1ms);
    co_return first + second;
}

Task<> failing()
{
    co_await sleepFor(1ms);
    // Thrown after a suspension, when the caller already holds the Task, so ordinary unwinding
    // can't carry it there; it has to travel through the task.
    throw std::runtime_error("boom");
}

// The log handler holds the address of `messages`, so the object must stay where it is until the
// destructor removes the handler.
struct WarningCollector {
    WarningCollector()
    {
        m_handler = g_log_set_handler("vantrel", G_LOG_LEVEL_WARNING,
            [](char const*, GLogLevelFlags, char const* message, gpointer data) {
                static_cast<std::vector<std::string>*>(data)->push_back(message);
            },
            &messages);
    }
    ~WarningCollector() { g_log_remove_handler("vantrel", m_handler); }
    std::vector<std::string> messages;

private:
    guint m_handler;
};

// Coroutines take what they use as parameters: a capturing lambda's closure is a temporary that
// dies at the first suspension while its coroutine runs on.
Task<> storeSum(std::optional<int>& result)
{
    result = co_await sumOfTwo();
}

// Takes the task by value, so this frame owns it for as long as it waits.
Task<> storeAwaited(Task<int> task, std::optional<int>& result)
{
    result = co_await std::move(task);
}

Task<> finishLater(bool& finished)
{
    co_await sleepFor(10ms);
    finished = true;
}

Task<> catchFailure(std::string& caught)
{
    try {
        co_await failing();
    } catch (std::runtime_error const& error) {
        caught = error.what();
    }
}

Task<> recordThreads(std::thread::id& worker, std::thread::id& resumedOn, std::optional<std::string>& result)
{
    result = co_await onBackground([&worker] {
        worker = std::this_thread::get_id();
        return std::string("done");
    });
    // No suspension lies between this and the assignment of `result`, so a test that sees `result`
    // filled can read `resumedOn` too.
    resumedOn = std::this_thread::get_id();
}

Task<> backgroundVoidAndFailure(bool& ranVoid, std::string& caught)
{
    co_await onBackground([&ranVoid] { ranVoid = true; });
    try {
        // The return type is spelled out because a body that only throws would be deduced as void,
        // and this case is about work that should give a value.
        co_await onBackground([]() -> int { throw std::runtime_error("off main"); });
    } catch (std::runtime_error const& error) {
        caught = error.what();
    }
}

} // namespace

TEST(Task, AwaitingTasksFromTasksPassesValuesInOrder)
{
    std::optional<int> result;
    // No scope owns this task, so the local variable has to keep it until it is done.
    auto outer = storeSum(result);
    EXPECT_FALSE(result);
    ASSERT_TRUE(runMainLoopUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 5);
    EXPECT_TRUE(outer.done());
}

TEST(Task, AnAlreadyFinishedTaskCanStillBeAwaited)
{
    // Has no suspension point, so it is finished before the call returns.
    auto ready = []() -> Task<int> { co_return 7; }();
    EXPECT_TRUE(ready.done());
    std::optional<int> result;
    testTasks().spawn(storeAwaited(std::move(ready), result));
    // No turn of the main loop was needed: awaiting a finished task goes straight on.
    EXPECT_EQ(result, 7);
}

TEST(Task, ATaskAScopeOwnsRunsToItsEnd)
{
    bool finished = false;
    testTasks().spawn(finishLater(finished));
    EXPECT_FALSE(finished);
    EXPECT_TRUE(runMainLoopUntil([&] { return finished; }));
}

TEST(Task, AnExceptionReachesTheAwaiter)
{
    std::string caught;
    testTasks().spawn(catchFailure(caught));
    EXPECT_TRUE(runMainLoopUntil([&] { return !caught.empty(); }));
    EXPECT_EQ(caught, "boom");
}

TEST(Task, AnExceptionNobodyAwaitsIsLogged)
{
    WarningCollector warnings;
    // Nothing awaits this task, so the warning log is the one place where its exception can show
    // up.
    testTasks().spawn(failing());
    ASSERT_TRUE(runMainLoopUntil([&] { return !warnings.messages.empty(); }));
    EXPECT_NE(warnings.messages.front().find("boom"), std::string::npos);
}

TEST(Task, BackgroundWorkRunsOffTheMainThreadAndResumesOnIt)
{
    auto mainThread = std::this_thread::get_id();
    std::thread::id workerThread;
    std::thread::id resumedOn;
    std::optional<std::string> result;
    testTasks().spawn(recordThreads(workerThread, resumedOn, result));
    ASSERT_TRUE(runMainLoopUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, "done");
    EXPECT_NE(workerThread, mainThread);
    EXPECT_EQ(resumedOn, mainThread);
}

TEST(Task, BackgroundExceptionsAndVoidWorkComeBack)
{
    bool ranVoid = false;
    std::string caught;
    testTasks().spawn(backgroundVoidAndFailure(ranVoid, caught));
    ASSERT_TRUE(runMainLoopUntil([&] { return !caught.empty(); }));
    EXPECT_TRUE(ranVoid);
    EXPECT_EQ(caught, "off main");
}

TEST(Dispatch, RunsOnTheMainLoopInOrderFromAnyThread)
{
    std::vector<int> order;
    std::thread worker([&] {
        for (int index = 0; index < 100; ++index)
            dispatch([&order, index] { order.push_back(index); });
    });
    // All 100 callbacks are queued before the loop turns. They run on the main thread, so `order`
    // needs no lock.
    worker.join();
    ASSERT_TRUE(runMainLoopUntil([&] { return order.size() == 100; }));
    for (int index = 0; index < 100; ++index)
        EXPECT_EQ(order[index], index);
}

TEST(Dispatch, FromTheMainThreadRunsLaterNotInsideTheCaller)
{
    std::vector<int> order;
    dispatch([&] { order.push_back(1); });
    // Runs before the callback queued above, hence 0 and then 1.
    order.push_back(0);
    ASSERT_TRUE(runMainLoopUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int> { 0, 1 }));
}
