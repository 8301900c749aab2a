// What the engine supervisor costs on top of the engine itself: adopting a running engine,
// launching one (less the engine's own time to its first answer), and stopping one that ends on
// SIGTERM; and whether many start/stop cycles leave descriptors, zombies or engines behind.
// Usage: engine_lifecycle [runs for the medians, default 20] [start/stop cycles, default 200]
#include "core/app/BundleInfo.h"
#include "core/engine/EngineManager.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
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

Task<> probeInto(int port, std::string token, bool& answered, bool& finished)
{
    answered = (co_await EngineManager::checkHealth(port, std::move(token))).has_value();
    finished = true;
}

// Time from start() to the ready state.
double timeToReady(EngineManager& manager)
{
    bool finished = false;
    auto begin = Clock::now();
    startAndFlag(manager, finished).detach();
    if (!runMainLoopUntil([&] { return finished; }, 60s) || !manager.readyInfo()) {
        if (auto const* failed = std::get_if<EngineManager::Failed>(&manager.state.get()))
            std::fprintf(stderr, "%s\n%s\n", failed->message.c_str(), failed->logTail.c_str());
        giveUp("the engine did not become ready");
    }
    return milliseconds(Clock::now() - begin);
}

bool answers(int port, std::string const& token)
{
    bool answered = false;
    bool finished = false;
    probeInto(port, token, answered, finished).detach();
    runMainLoopUntil([&] { return finished; }, 10s);
    return answered;
}

int unusedPort()
{
    int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    close(descriptor);
    return ntohs(address.sin_port);
}

// Starts the engine directly, as the app would, but without the supervisor.
pid_t spawnEngine(std::string const& program, int port, std::string const& token)
{
    auto environment = EngineManager::engineEnvironment(port, token);
    std::vector<std::string> strings;
    for (auto const& [name, value] : environment)
        strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& string : strings)
        envp.push_back(string.data());
    envp.push_back(nullptr);
    std::string portText = std::to_string(port);
    char* argv[] = { const_cast<char*>(program.c_str()), const_cast<char*>("--host"), const_cast<char*>("127.0.0.1"),
        const_cast<char*>("--port"), portText.data(), nullptr };
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data()) != 0)
        giveUp("cannot start the engine");
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

void endEngine(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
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
    auto choice = EngineManager::chooseLaunch();
    if (!choice.launch || choice.launch->kind != EngineManager::Launch::Kind::binary)
        giveUp("no engine program is bundled; build the project first");
    std::string const program = choice.launch->value;

    // The engine's own time from its start to its first health answer, polled as fast as possible.
    std::vector<double> engineAlone;
    for (int run = 0; run < runs; ++run) {
        int port = unusedPort();
        auto token = EngineManager::makeToken();
        auto begin = Clock::now();
        pid_t pid = spawnEngine(program, port, token);
        while (!answers(port, token)) {
            if (Clock::now() - begin > 30s)
                giveUp("the engine did not answer on its own");
        }
        engineAlone.push_back(milliseconds(Clock::now() - begin));
        endEngine(pid);
    }

    EngineManager manager;
    // The first start asks the login shell for its PATH, once per run of the app.
    timeToReady(manager);
    manager.stop();
    runMainLoopFor(200ms);

    std::vector<double> launches;
    std::vector<double> stops;
    for (int run = 0; run < runs; ++run) {
        launches.push_back(timeToReady(manager));
        auto begin = Clock::now();
        manager.stop();
        stops.push_back(milliseconds(Clock::now() - begin));
    }

    // A healthy engine with its record present: what adopting costs.
    int port = unusedPort();
    auto token = EngineManager::makeToken();
    pid_t adopted = spawnEngine(program, port, token);
    while (!answers(port, token))
        runMainLoopFor(10ms);
    EngineManager::Info record { port, token, adopted, std::nullopt, std::nullopt, std::nullopt };
    EngineManager::writeRecord(record);
    std::vector<double> adoptions;
    for (int run = 0; run < runs; ++run) {
        adoptions.push_back(timeToReady(manager));
        if (manager.ownsProcess.get())
            giveUp("the running engine was not adopted");
        manager.stop();
    }
    endEngine(adopted);
    EngineManager::deleteRecord();

    runMainLoopFor(200ms);
    int descriptorsBefore = openDescriptorCount();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        timeToReady(manager);
        manager.stop();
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
