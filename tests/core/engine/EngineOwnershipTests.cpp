// The supervisor's sequences belong to it and to the model: they end with their owner, never block
// the main loop, and never run on after a stop.
#include "core/app/AppModel.h"
#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/engine/EngineManager.h"
#include "core/web/Bridge.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <memory>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Hands the JSON straight to receive() with the bridge's own sender mark in front of it, so a test
// can ask for a restart without a loaded page.
void postRestartMessage(Bridge& bridge)
{
    bridge.receive(bridge.senderMark() + R"({"type":"restartEngine"})");
}

class EngineOwnership : public ::testing::Test {
protected:
    // The preferences are shared by the whole process, so the file goes first and reload()
    // follows. In the other order the values just read would still be those of an earlier test.
    void SetUp() override
    {
        std::filesystem::remove(Preferences::shared().file());
        Preferences::shared().reload();
        BundleInfo::setResourcesDirectory(makeTemporaryDirectory("resources"));
    }
};

TEST_F(EngineOwnership, ARestartWhoseModelGoesAwayDuringTheStartTouchesNothingAfterwards)
{
    ScopedEnvironment program("VANTREL_STUDIO_API_PATH", referenceEngine().c_str());
    {
        auto model = std::make_unique<AppModel>();
        Bridge bridge(model->webHost(), {});
        postRestartMessage(bridge);
        // No main loop has run yet, so this also shows that the message begins the start before
        // receive() returns.
        ASSERT_TRUE(std::holds_alternative<EngineManager::Starting>(model->engine.state.get()));
        runMainLoopFor(20ms);
        // The model, its supervisor and the engine it may have launched go while the start waits.
    }
    // A leftover continuation would touch the destroyed model in this time. There is no value to
    // compare, so the failure would show as a crash or a sanitizer report.
    runMainLoopFor(1500ms);
    EXPECT_TRUE(runMainLoopUntil([] { return runningChildren().empty(); })) << "the supervisor took its engine along";
}

TEST_F(EngineOwnership, TheRestartMessageRebuildsTheWebViewOnlyAfterItsOwnStartIsReady)
{
    ScopedEnvironment program("VANTREL_STUDIO_API_PATH", referenceEngine().c_str());
    AppModel model;
    Bridge bridge(model.webHost(), {});

    postRestartMessage(bridge);
    // Waits for the rebuild and not for the engine, so the check on the next line shows that the
    // engine was ready by the time the web view was rebuilt.
    ASSERT_TRUE(runMainLoopUntil([&] { return model.webGeneration.get() == 1; }, 30s));
    EXPECT_TRUE(model.engine.readyInfo());

    // Superseded: the person leaves local mode while the restart's start waits.
    model.finishOnboarding(AppMode::local);
    // Read after onboarding has finished, so a rebuild caused by that step is not counted below.
    auto generation = model.webGeneration.get();
    postRestartMessage(bridge);
    // Follows the message without a turn of the main loop between them, so the start cannot have
    // finished. A rebuild by the restart as well would give generation + 2.
    model.setMode(AppMode::cloud);
    runMainLoopFor(1500ms);
    EXPECT_EQ(model.webGeneration.get(), generation + 1) << "only the mode change rebuilt the web view";
    EXPECT_TRUE(std::holds_alternative<EngineManager::Stopped>(model.engine.state.get()));

    // Failed: no engine program to start.
    model.setMode(AppMode::local);
    ASSERT_TRUE(runMainLoopUntil([&] { return model.engine.readyInfo() != nullptr; }, 30s));
    generation = model.webGeneration.get();
    ScopedEnvironment missing("VANTREL_STUDIO_API_PATH", "/nonexistent/vantrel-studio-api");
    // The resources directory is emptied along with the variable, so that no engine program can be
    // found there either.
    BundleInfo::setResourcesDirectory(makeTemporaryDirectory("empty-resources"));
    postRestartMessage(bridge);
    ASSERT_TRUE(runMainLoopUntil([&] { return std::holds_alternative<EngineManager::Failed>(model.engine.state.get()); }, 30s));
    // Time for a wrong rebuild to appear after the failure, since the count could still be right
    // at the moment the state changes.
    runMainLoopFor(100ms);
    EXPECT_EQ(model.webGeneration.get(), generation);
    stopAndWait(model.engine);
}

TEST_F(EngineOwnership, StoppingAnEngineThatIgnoresSIGTERMLeavesTheMainLoopRunning)
{
    ScopedEnvironment program("VANTREL_STUDIO_API_PATH", fakeEngine().c_str());
    ScopedEnvironment stubborn("FAKE_ENGINE_IGNORE_TERM", "1");
    EngineManager manager;
    manager.timing.stopGrace = 1500ms;
    runStart(manager);
    ASSERT_TRUE(manager.readyInfo());
    // Copied while the engine is ready, because the process has to be looked up after the stop has
    // ended the ready state.
    auto pid = static_cast<pid_t>(*manager.readyInfo()->pid);

    // A timer that counts its ticks while the stop waits out the grace time.
    int ticks = 0;
    // The callback writes through a pointer to a local variable, so the timer must be removed
    // before this test returns.
    guint timer = g_timeout_add(50, [](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_CONTINUE;
    }, &ticks);
    bool stopped = false;
    // Takes its objects as parameters and captures nothing: references passed as parameters are
    // kept in the coroutine's frame, while captures would live in the lambda object.
    auto stopping = [](EngineManager& engine, bool& done) -> Task<> {
        co_await engine.stop();
        done = true;
    };
    auto const begin = std::chrono::steady_clock::now();
    testTasks().spawn(stopping(manager, stopped));
    // The state changes inside spawn(), but the task itself is done only when the process has
    // ended.
    EXPECT_TRUE(std::holds_alternative<EngineManager::Stopped>(manager.state.get())) << "stopped at once";
    EXPECT_FALSE(stopped);
    ASSERT_TRUE(runMainLoopUntil([&] { return stopped; }, 10s));
    g_source_remove(timer);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1500ms) << "SIGKILL only after the grace time";
    // 1500 ms hold about 30 ticks of 50 ms. Asking for 20 leaves room for a slow machine, while a
    // blocked loop would give almost none.
    EXPECT_GE(ticks, 20) << "the main loop went on while the engine was ended";
    EXPECT_FALSE(processIsRunning(pid));
    EXPECT_FALSE(engine::readRecord());
}

TEST_F(EngineOwnership, AStartAskedForWhileAStopIsUnderWayWaitsForIt)
{
    ScopedEnvironment program("VANTREL_STUDIO_API_PATH", fakeEngine().c_str());
    ScopedEnvironment stubborn("FAKE_ENGINE_IGNORE_TERM", "1");
    EngineManager manager;
    manager.timing.stopGrace = 800ms;
    runStart(manager);
    auto first = static_cast<pid_t>(*manager.readyInfo()->pid);

    // Spawned before the start, so the stop is already under way when the start asks for its turn.
    testTasks().spawn(manager.stop());
    bool finished = false;
    startInBackground(manager, finished);
    EXPECT_TRUE(std::holds_alternative<EngineManager::Starting>(manager.state.get())) << "starting meanwhile";
    // Well inside the grace time of 800 ms, so the first engine, which ignores SIGTERM, must still
    // be alive.
    runMainLoopFor(300ms);
    EXPECT_TRUE(processIsRunning(first)) << "the old engine is still being ended";
    EXPECT_TRUE(std::holds_alternative<EngineManager::Starting>(manager.state.get()));
    ASSERT_TRUE(runMainLoopUntil([&] { return finished; }, 30s));
    ASSERT_TRUE(manager.readyInfo());
    EXPECT_FALSE(processIsRunning(first));
    EXPECT_NE(*manager.readyInfo()->pid, first);
    stopAndWait(manager);
}

TEST_F(EngineOwnership, AnObserverThatStopsTheSupervisorEndsTheStartThere)
{
    ScopedEnvironment program("VANTREL_STUDIO_API_PATH", referenceEngine().c_str());
    EngineManager manager;
    // Declared after the manager and before the token, so destruction first ends the observing,
    // then the stop tasks, and the manager last.
    TaskScope observerTasks;
    int readyStates = 0;
    auto token = manager.state.observe([&](EngineManager::State const& state) {
        if (std::holds_alternative<EngineManager::Ready>(state)) {
            ++readyStates;
            observerTasks.spawn(manager.stop());
        }
    });
    bool finished = false;
    startInBackground(manager, finished);
    ASSERT_TRUE(runMainLoopUntil([&] { return finished; }, 30s));
    runMainLoopFor(300ms);
    EXPECT_EQ(readyStates, 1);
    EXPECT_TRUE(std::holds_alternative<EngineManager::Stopped>(manager.state.get()));
    EXPECT_EQ(manager.healthy.get(), std::nullopt) << "nothing of the start ran after the stop";
    EXPECT_FALSE(manager.ownsProcess.get());
    EXPECT_TRUE(runMainLoopUntil([] { return runningChildren().empty(); }));
}

} // namespace
