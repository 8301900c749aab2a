// What the engine supervisor costs on top of the engine itself: adopting a running engine,
// launching one (less the engine's own time to its first answer), and stopping one that ends on
// SIGTERM; and whether many start/stop cycles leave descriptors, zombies or engines behind.
// Usage: engine_lifecycle [runs for the medians, default 20] [start/stop cycles, default 200]
#include "core/engine/EngineManager.h"
#include "support/Engines.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

[[noreturn]] void giveUp(char const* what)
{
    std::fprintf(stderr, "engine_lifecycle: %s\n", what);
    std::exit(2);
}

Task<> startAndFlag(EngineManager& manager, bool& finished)
{
    co_await manager.start();
    finished = true;
}

// Time from start() to the ready state.
double timeToReady(EngineManager& manager)
{
    bool finished = false;
    auto begin = Clock::now();
    testTasks().spawn(startAndFlag(manager, finished));
    if (!runMainLoopUntil([&] { return finished; }, 60s) || !manager.readyInfo()) {
        if (auto const* failed = std::get_if<EngineManager::Failed>(&manager.state.get()))
            std::fprintf(stderr, "%s\n%s\n", failed->message.c_str(), failed->logTail.c_str());
        giveUp("the engine did not become ready");
    }
    return milliseconds(Clock::now() - begin);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    int cycles = argc > 2 ? std::atoi(argv[2]) : 200;
    if (runs < 1)
        runs = 20;
    if (cycles < 1)
        cycles = 200;

    // A private home, data folder and preferences, and a loopback network of its own so that test
    // runs on the same machine cannot take the engine's port; the engine is the bundled one.
    bool privateNetwork = enterPrivateLoopback();
    setUpTestEnvironment();
    auto choice = engine::chooseLaunch();
    if (!choice.launch || choice.launch->kind != EngineManager::Launch::Kind::binary)
        giveUp("no engine program is bundled; build the project first");
    std::string const program = choice.launch->value;

    // The engine's own time from its start to its first health answer, polled as fast as possible.
    std::vector<double> engineAlone;
    for (int run = 0; run < runs; ++run) {
        auto begin = Clock::now();
        ExternalEngine engine(program, unusedPort(), engine::makeToken());
        while (!probe(engine.port(), engine.token())) {
            if (Clock::now() - begin > 30s || engine.hasEnded())
                giveUp("the engine did not answer on its own");
        }
        engineAlone.push_back(milliseconds(Clock::now() - begin));
    }

    EngineManager manager;
    // The first start asks the login shell for its PATH, once per run of the app.
    timeToReady(manager);
    stopAndWait(manager);
    runMainLoopFor(200ms);

    std::vector<double> launches;
    std::vector<double> stops;
    for (int run = 0; run < runs; ++run) {
        launches.push_back(timeToReady(manager));
        auto begin = Clock::now();
        stopAndWait(manager);
        stops.push_back(milliseconds(Clock::now() - begin));
    }

    // A healthy engine with its record present: what adopting costs.
    auto adopted = std::make_unique<ExternalEngine>(program, unusedPort(), engine::makeToken());
    if (!adopted->waitUntilAnswering())
        giveUp("the engine to adopt did not answer");
    engine::writeRecord({ adopted->port(), adopted->token(), adopted->pid(), std::nullopt, std::nullopt, std::nullopt });
    std::vector<double> adoptions;
    for (int run = 0; run < runs; ++run) {
        adoptions.push_back(timeToReady(manager));
        if (manager.ownsProcess.get())
            giveUp("the running engine was not adopted");
        stopAndWait(manager);
    }
    adopted.reset();
    engine::deleteRecord();

    runMainLoopFor(200ms);
    int descriptorsBefore = openDescriptorCount();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        timeToReady(manager);
        stopAndWait(manager);
    }
    runMainLoopUntil([] { return zombieChildren().empty() && runningChildren().empty(); }, 10s);
    int descriptorsAfter = openDescriptorCount();
    auto zombies = zombieChildren().size();
    auto engines = runningChildren().size();

    double engineMedian = median(engineAlone);
    double launchMedian = median(launches);
    double overhead = launchMedian - engineMedian;
    double stopMedian = median(stops);
    std::printf("engine program:                        %s\n", program.c_str());
    std::printf("network:                               %s\n", privateNetwork ? "private loopback" : "the machine's loopback");
    std::printf("runs per median:                       %d\n", runs);
    std::printf("median adopt, start() to ready:        %.1f ms\n", median(adoptions));
    std::printf("median engine alone to first answer:   %.1f ms\n", engineMedian);
    std::printf("median launch, start() to ready:       %.1f ms\n", launchMedian);
    std::printf("launch overhead:                       %.1f ms (budget 320 ms)\n", overhead);
    std::printf("median stop of an engine (SIGTERM):    %.1f ms (budget 80 ms)\n", stopMedian);
    std::printf("start/stop cycles:                     %d\n", cycles);
    std::printf("open descriptors before / after:       %d / %d\n", descriptorsBefore, descriptorsAfter);
    std::printf("unreaped children / engines left:      %zu / %zu\n", zombies, engines);
    bool fine = overhead <= 320 && stopMedian <= 80 && descriptorsBefore == descriptorsAfter && zombies == 0 && engines == 0;
    std::printf("%s\n", fine ? "within budget" : "OVER BUDGET OR LEAKING");
    tearDownTestEnvironment();
    return fine ? 0 : 1;
}
