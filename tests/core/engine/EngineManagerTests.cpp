/*
 * Drives EngineManager against real child processes and checks how it finds, adopts, takes over,
 * launches, watches and stops an engine. A typical test points VANTREL_STUDIO_API_PATH at an
 * engine or script, may leave a record of another engine, runs a start to its end or in the
 * background, and then compares the published state with the record file, the log and the process
 * table. The manager's work advances while the main loop runs, so waiting is done with the
 * runMainLoop helpers. Record, log and preferences are shared on disk, which makes the order of
 * writing, starting and stopping matter within a test.
 */
#include "EngineTestSupport.h"

#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/engine/EngineManager.h"
#include "core/runtime/Files.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::testing;
using State = EngineManager::State;
using Launch = EngineManager::Launch;

namespace {

// These are compared word for word with the messages the supervisor publishes, so a change of
// wording there has to be made here too.
std::string const looking = "Looking for a running Vantrel engine…";
std::string const takingOver = "Taking over the engine an AI agent started…";
std::string const starting = "Starting the local engine…";
std::string const exitedDuringStartUp = "The local engine exited during start-up.";

bool isStopped(State const& state)
{
    return std::holds_alternative<EngineManager::Stopped>(state);
}

// Returns null unless the state is Failed. The pointer leads into the manager's own state, so it
// must not be used after the state has changed.
EngineManager::Failed const* failure(EngineManager const& manager)
{
    return std::get_if<EngineManager::Failed>(&manager.state.get());
}

// Every state the supervisor passes through, in order.
struct StateLog {
    // The callback captures this, so a StateLog has to stay where it was built. It hears changes
    // from here on, not the state that already holds, which lets a test attach it late and count
    // what follows.
    explicit StateLog(EngineManager& manager)
        : token(manager.state.observe([this](State const& state) { states.push_back(state); }))
    {
    }
    // Keeps the order and any repeats, and leaves out the other kinds of state, so a test can
    // compare the whole sequence of phases at once.
    std::vector<std::string> startingMessages() const
    {
        std::vector<std::string> messages;
        for (auto const& state : states) {
            if (auto const* entry = std::get_if<EngineManager::Starting>(&state))
                messages.push_back(entry->message);
        }
        return messages;
    }
    bool sawFailure() const
    {
        return std::any_of(states.begin(), states.end(), [](State const& state) { return std::holds_alternative<EngineManager::Failed>(state); });
    }
    // Declared before the token, so it exists before the observation begins and is destroyed after
    // the token is.
    std::vector<State> states;
    Observable<State>::Token token;
};

// Callers keep the returned object in a local variable for as long as the manager may launch
// something, because the override is bound to that object's life.
std::shared_ptr<ScopedEnvironment> useProgram(std::filesystem::path const& program)
{
    return std::make_shared<ScopedEnvironment>("VANTREL_STUDIO_API_PATH", program.c_str());
}

// A program that prints and exits, or prints its pid and then never answers.
std::filesystem::path script(std::string const& name, std::string const& body)
{
    auto file = makeTemporaryDirectory("scripts") / name;
    writeScript(file, body);
    return file;
}

// Gives -1 when the manager is not ready or the record has no pid.
pid_t readyPid(EngineManager const& manager)
{
    auto const* info = manager.readyInfo();
    return info && info->pid ? static_cast<pid_t>(*info->pid) : -1;
}

// Checks for zombies as well as running children: an ended engine that nobody has waited for is
// still an entry in the process table. It polls, because an ended child may be reaped a little
// later.
bool allChildrenGone()
{
    return runMainLoopUntil([] { return runningChildren().empty() && zombieChildren().empty(); });
}

// True once every thread of the process has stopped: a stop signal takes effect thread by thread.
bool allThreadsStopped(pid_t pid)
{
    // Stays false when no thread is listed, so an empty task folder does not pass for a stopped
    // process.
    bool any = false;
    for (auto const& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        auto stat = readFile(task.path() / "stat");
        // The stat line reads "pid (name) state ...", and the name may itself contain spaces and
        // brackets, so the last closing bracket is the one to search for. In "412 (api) S 1" it is
        // at index 8 and the state letter at 10.
        auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T')
            return false;
        any = true;
    }
    return any;
}

// A process id that no longer names any process.
pid_t deadProcessID()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // Until it is waited for, the ended child is a zombie and its id still names a process.
    waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace

TEST(EngineSupervisor, LaunchesItsOwnEngineAndStopsIt)
{
    auto program = useProgram(referenceEngine());
    EngineManager manager;
    StateLog log(manager);

    runStart(manager);

    auto const* info = manager.readyInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(log.startingMessages(), (std::vector<std::string> { looking, starting }));
    // The preferred port can be promised only where the test has a loopback of its own; elsewhere
    // another process may already hold it.
    if (hasPrivateLoopback()) {
        EXPECT_EQ(info->port, EngineManager::preferredPort);
    }
    // 64 hexadecimal digits, which is 32 bytes of token.
    EXPECT_TRUE(std::regex_match(info->token, std::regex("[0-9a-f]{64}")));
    ASSERT_TRUE(info->pid);
    EXPECT_TRUE(processIsRunning(static_cast<pid_t>(*info->pid)));
    EXPECT_TRUE(info->version);
    EXPECT_EQ(info->storageMode, "local");
    EXPECT_FALSE(info->startedBy);
    EXPECT_EQ(manager.healthy.get(), true);
    EXPECT_TRUE(manager.ownsProcess.get());
    EXPECT_EQ(manager.launched.get(), (Launch { Launch::Kind::binary, referenceEngine().string() }));
    ASSERT_TRUE(manager.lastHealth.get());
    EXPECT_EQ(manager.lastHealth.get()->llmBackend, "auto");
    EXPECT_EQ(manager.lastHealth.get()->version, info->version);

    // The record on disk must equal the published info in every field, since a later run of the
    // app finds the engine through it.
    EXPECT_EQ(engine::readRecord(), *info);
    EXPECT_EQ(modeOf(engine::recordFile()), 0600u);
    EXPECT_EQ(modeOf(engine::launchFile()), 0600u);
    EXPECT_EQ(modeOf(engine::dataDirectory()), 0700u);
    EXPECT_EQ(modeOf(engine::logFilePath()), 0600u);
    // The token belongs in the record, which is private to the user, and must not leak into the
    // launch file or the log.
    EXPECT_EQ(readFile(engine::launchFile()).find(info->token), std::string::npos);
    EXPECT_EQ(readFile(engine::logFilePath()).find(info->token), std::string::npos);

    // The pid is copied now because info points into the Ready state, which the stop replaces.
    auto pid = static_cast<pid_t>(*info->pid);
    stopAndWait(manager);
    EXPECT_TRUE(isStopped(manager.state.get()));
    EXPECT_FALSE(manager.healthy.get());
    EXPECT_FALSE(manager.ownsProcess.get());
    EXPECT_FALSE(std::filesystem::exists(engine::recordFile()));
    EXPECT_FALSE(processIsRunning(pid)) << "stop returns once the engine has ended";
    EXPECT_TRUE(allChildrenGone());
}

TEST(EngineSupervisor, EngineGetsItsContractAndNothingElseOfTheApp)
{
    auto seen = testRoot() / "seen.json";
    ScopedEnvironment recordTo("FAKE_ENGINE_RECORD", seen.c_str());
    // Stands for a secret in the app's environment; the engine must not inherit it.
    ScopedEnvironment key("OPENAI_API_KEY", "sk-of-the-app");
    auto program = useProgram(fakeEngine());
    // A descriptor the app left open across exec must still not reach the engine.
    int leaked = dup2(open("/dev/null", O_RDONLY), 100);
    ASSERT_EQ(leaked, 100);
    EngineManager manager;
    runStart(manager);
    close(leaked);
    auto const* info = manager.readyInfo();
    ASSERT_NE(info, nullptr);

    // The fake engine has written down its arguments, environment, ids and descriptors as it saw
    // them, so the checks below look from the engine's side and not the app's.
    auto engine = nlohmann::json::parse(readFile(seen));
    auto port = std::to_string(info->port);
    EXPECT_EQ(engine["argv"], nlohmann::json({ fakeEngine().string(), "--host", "127.0.0.1", "--port", port }));
    EXPECT_EQ(engine["env"]["VANTREL_STUDIO_TOKEN"], info->token);
    EXPECT_EQ(engine["env"]["VANTREL_STUDIO_PORT"], port);
    EXPECT_FALSE(engine["env"].contains("OPENAI_API_KEY"));
    EXPECT_FALSE(engine["env"].contains("VANTREL_STUDIO_API_PATH"));
    EXPECT_EQ(engine["pid"], *info->pid);
    // A pgid equal to its own pid makes the engine the leader of its group, so signals sent to the
    // app's group do not reach it.
    EXPECT_EQ(engine["pgid"], *info->pid) << "a process group of its own";
    EXPECT_EQ(engine["links"][0], "/dev/null");
    // Output and errors go to one pipe, which the app carries into the log.
    EXPECT_TRUE(engine["links"][1].get<std::string>().starts_with("pipe:[")) << engine["links"][1];
    EXPECT_EQ(engine["links"][2], engine["links"][1]);
    for (int descriptor : engine["fds"].get<std::vector<int>>())
        EXPECT_LE(descriptor, 3) << "only the standard descriptors (and the one that lists them) are open";
    // Other users can normally read a process's command line, unlike its environment, which is why
    // the token travels in a variable.
    auto commandLine = readFile("/proc/" + std::to_string(*info->pid) + "/cmdline");
    EXPECT_EQ(commandLine.find(info->token), std::string::npos);
    stopAndWait(manager);
}

TEST(EngineSupervisor, EachLaunchAppendsItsBannerToTheLog)
{
    auto program = useProgram(fakeEngine());
    EngineManager manager;
    runStart(manager);
    // Copied before the stop, because readyInfo has nothing to offer once the manager is stopped.
    auto firstPort = manager.readyInfo()->port;
    stopAndWait(manager);
    auto first = readFile(engine::logFilePath());
    runStart(manager);
    auto secondPort = manager.readyInfo()->port;
    stopAndWait(manager);
    auto both = readFile(engine::logFilePath());

    ASSERT_EQ(both.substr(0, first.size()), first) << "the log is only appended to";
    // Matches everything one launch adds to the log: an empty line, the banner with port, local
    // time and zone offset, and then the fake engine's own line. Because regex_match needs the
    // whole text to fit, stray output would fail the test as well.
    auto banner = [](int port) {
        return std::regex("\n--- Vantrel Studio starting " + fakeEngine().string() + " on port " + std::to_string(port)
            + " at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4} ---\nfake engine on port " + std::to_string(port) + "\n");
    };
    EXPECT_TRUE(std::regex_match(first, banner(firstPort))) << first;
    // Cutting off the first run's text leaves what the second launch added.
    EXPECT_TRUE(std::regex_match(both.substr(first.size()), banner(secondPort))) << both;
}

TEST(EngineSupervisor, AdoptsAHealthyEngineFromAnEarlierRunAndLeavesItRunning)
{
    ExternalEngine engine(referenceEngine(), unusedPort(), engine::makeToken());
    ASSERT_TRUE(engine.waitUntilAnswering());
    // Written without version or storage mode, so that values for them in the published info must
    // come from the engine's answer.
    auto written = record(engine.port(), engine.token(), engine.pid());
    engine::writeRecord(written);
    auto text = readFile(engine::recordFile());

    // The override names nothing that can be run, so becoming ready is not the work of this path
    // but of the recorded engine.
    auto program = useProgram("/nonexistent/engine");
    EngineManager manager;
    runStart(manager);

    auto const* info = manager.readyInfo();
    ASSERT_NE(info, nullptr);
    // The test asks the engine itself for its version, so the expectation does not depend on which
    // version is installed.
    auto answer = probe(engine.port(), engine.token());
    ASSERT_TRUE(answer && answer->version);
    EXPECT_EQ(*info, record(engine.port(), engine.token(), engine.pid(), answer->version, "local"));
    EXPECT_FALSE(manager.ownsProcess.get());
    EXPECT_FALSE(manager.launched.get());
    EXPECT_FALSE(manager.lastHealth.get());
    EXPECT_EQ(manager.healthy.get(), true);
    EXPECT_EQ(readFile(engine::recordFile()), text) << "adopting writes nothing";
    EXPECT_FALSE(std::filesystem::exists(engine::logFilePath()));

    stopAndWait(manager);
    EXPECT_TRUE(isStopped(manager.state.get()));
    // Leaves time for a late signal or a delayed write to show before the engine and its record
    // are checked again.
    runMainLoopFor(200ms);
    EXPECT_FALSE(engine.hasEnded());
    EXPECT_EQ(readFile(engine::recordFile()), text);
}

TEST(EngineSupervisor, AdoptsLocalInAnyLetterCaseAndRecordsWithoutPid)
{
    // This answer has a storage mode but no version, so the merge of record and answer can be seen
    // field by field: the mode comes from the answer with its letter case kept, the version from
    // the record.
    ExternalEngine engine(fakeEngine(), unusedPort(), "token-1", { { "FAKE_ENGINE_HEALTH", R"({"storage_mode": "LOCAL"})" } });
    ASSERT_TRUE(engine.waitUntilAnswering());
    engine::writeRecord(record(engine.port(), "token-1", {}, "0.1-recorded", "stale-mode"));
    auto program = useProgram("/nonexistent/engine");
    EngineManager manager;
    runStart(manager);
    ASSERT_TRUE(manager.readyInfo());
    EXPECT_EQ(*manager.readyInfo(), record(engine.port(), "token-1", {}, "0.1-recorded", "LOCAL"))
        << "the answer's storage mode replaces the record's; a version only when the answer has one";
}

TEST(EngineSupervisor, PassesOverStaleBrokenOrUnusableRecords)
{
    // The engine in cloud storage holds the preferred port where the test can give it that port.
    int cloudPort = hasPrivateLoopback() ? EngineManager::preferredPort : unusedPort();
    ExternalEngine cloud(fakeEngine(), cloudPort, "cloud-token", { { "FAKE_ENGINE_HEALTH", R"({"storage_mode": "cloud"})" } });
    // Healthy and local, so most of the cases below can point at it and be unusable for their one
    // defect alone.
    ExternalEngine other(referenceEngine(), unusedPort(), "its-own-token");
    ASSERT_TRUE(cloud.waitUntilAnswering());
    ASSERT_TRUE(other.waitUntilAnswering());
    // Builds a record with the engine's real port and pid, leaving the token or the storage mode
    // as the reason to pass it over.
    auto live = [](ExternalEngine const& engine, std::string const& token) {
        return engine::encodeRecord(record(engine.port(), token, engine.pid()));
    };
    struct Case {
        char const* what;
        std::string text;
    };
    // The pid beyond 32 bits is chosen so that cutting it down would hit a real engine: with pid
    // 4321 the record says 4294971617, whose low 32 bits are 4321 again. It must be rejected by
    // its range before any conversion.
    Case const cases[] = {
        { "not JSON", "{\"port\": " },
        { "no token", R"({"port": )" + std::to_string(other.port()) + "}" },
        { "pid 0", engine::encodeRecord(record(other.port(), "its-own-token", 0)) },
        { "pid beyond 32 bits", engine::encodeRecord(record(other.port(), "its-own-token", (std::int64_t(1) << 32) + other.pid())) },
        { "pid of a dead process", engine::encodeRecord(record(other.port(), "its-own-token", deadProcessID())) },
        { "a live process that is no engine", engine::encodeRecord(record(unusedPort(), "t", getpid())) },
        { "an engine that refuses the token (401)", live(other, "another-token") },
        { "an engine in cloud storage", live(cloud, "cloud-token") },
    };
    auto program = useProgram(referenceEngine());
    for (auto const& entry : cases) {
        // Overwrites whatever the previous case left, so each manager starts from exactly this
        // record.
        writeFile(engine::recordFile(), entry.text, 0600);
        EngineManager manager;
        runStart(manager);
        ASSERT_TRUE(manager.readyInfo()) << entry.what;
        EXPECT_TRUE(manager.ownsProcess.get()) << entry.what;
        // Both outside engines are still listening, so the new engine has to get a port that
        // neither of them holds.
        EXPECT_NE(manager.readyInfo()->port, other.port());
        EXPECT_NE(manager.readyInfo()->port, cloud.port());
        EXPECT_EQ(engine::readRecord(), *manager.readyInfo()) << entry.what << ": replaced by the new engine's";
        stopAndWait(manager);
    }
    // Passing over a record must not signal the engine it names, even when the engine refused the
    // token.
    EXPECT_FALSE(cloud.hasEnded());
    EXPECT_FALSE(other.hasEnded());
}

TEST(EngineSupervisor, TakesOverAnEngineAnAgentStarted)
{
    auto agents = ExternalEngine::agent(agentCommand());
    // Waits for the record and for an answer, because a record alone does not show that the engine
    // is already listening.
    ASSERT_TRUE(runMainLoopUntil([] {
        auto found = engine::readRecord();
        return found && found->startedBy == "vantrel-mcp" && probe(found->port, found->token);
    })) << "the agent command records itself";
    // Copied out now, since the start below replaces the record with that of its own engine.
    auto agentRecord = *engine::readRecord();
    EXPECT_EQ(agentRecord.pid, agents->pid());

    auto program = useProgram(referenceEngine());
    EngineManager manager;
    StateLog log(manager);
    runStart(manager);

    EXPECT_EQ(log.startingMessages(), (std::vector<std::string> { looking, takingOver, starting }));
    EXPECT_TRUE(runMainLoopUntil([&] { return agents->hasEnded(); }));
    ASSERT_TRUE(manager.readyInfo());
    EXPECT_TRUE(manager.ownsProcess.get());
    EXPECT_FALSE(manager.readyInfo()->startedBy);
    EXPECT_NE(manager.readyInfo()->token, agentRecord.token);
    EXPECT_EQ(engine::readRecord(), *manager.readyInfo());
    stopAndWait(manager);
}

TEST(EngineSupervisor, TakeOverForcesAnAgentEngineThatIgnoresSIGTERM)
{
    // With SIGTERM ignored, the take-over can end this engine only by going on to SIGKILL.
    ExternalEngine agents(fakeEngine(), unusedPort(), "agent-token", { { "FAKE_ENGINE_IGNORE_TERM", "1" } });
    ASSERT_TRUE(agents.waitUntilAnswering());
    engine::writeRecord(record(agents.port(), "agent-token", agents.pid(), {}, {}, "vantrel-mcp"));

    auto program = useProgram(referenceEngine());
    EngineManager manager;
    StateLog log(manager);
    // Taken before the start, so the time measured covers the whole grace period; the rest of the
    // start can only add to it.
    auto begin = std::chrono::steady_clock::now();
    runStart(manager);

    EXPECT_EQ(log.startingMessages(), (std::vector<std::string> { looking, takingOver, starting }));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 3s) << "SIGKILL only after the grace period";
    EXPECT_TRUE(agents.hasEnded());
    ASSERT_TRUE(manager.readyInfo());
    EXPECT_TRUE(manager.ownsProcess.get());
    EXPECT_EQ(engine::readRecord(), *manager.readyInfo());
    stopAndWait(manager);
}

TEST(EngineSupervisor, TakeOverSignalsOnlyTheRecordedAgentEngine)
{
    ExternalEngine agents(fakeEngine(), unusedPort(), "agent-token");
    ASSERT_TRUE(agents.waitUntilAnswering());
    auto program = useProgram(referenceEngine());
    // A record can name any process: never the app itself; without a pid, nothing.
    for (std::optional<std::int64_t> pid : { std::optional<std::int64_t>(getpid()), std::optional<std::int64_t>() }) {
        // Written afresh in each pass, because the engine launched in the pass before replaced the
        // record. The first pass names this test process, the second names no pid; both still
        // announce a take-over and then launch beside the agent's engine.
        engine::writeRecord(record(agents.port(), "agent-token", pid, {}, {}, "vantrel-mcp"));
        EngineManager manager;
        StateLog log(manager);
        runStart(manager);
        EXPECT_EQ(log.startingMessages(), (std::vector<std::string> { looking, takingOver, starting }));
        ASSERT_TRUE(manager.readyInfo());
        EXPECT_TRUE(manager.ownsProcess.get());
        // Without its pid in the record the agent's engine gets no signal, although the port would
        // lead to it.
        EXPECT_FALSE(agents.hasEnded());
        stopAndWait(manager);
    }
}

TEST(EngineSupervisor, StopDuringATakeOverEndsIt)
{
    ExternalEngine agents(fakeEngine(), unusedPort(), "agent-token", { { "FAKE_ENGINE_IGNORE_TERM", "1" } });
    ASSERT_TRUE(agents.waitUntilAnswering());
    auto agentRecord = record(agents.port(), "agent-token", agents.pid(), {}, {}, "vantrel-mcp");
    engine::writeRecord(agentRecord);
    auto program = useProgram(referenceEngine());
    EngineManager manager;
    bool finished = false;
    startInBackground(manager, finished);
    // Stops inside the grace period: the engine ignores SIGTERM, so the take-over stays in this
    // state long enough to be interrupted.
    ASSERT_TRUE(runMainLoopUntil([&] { return manager.state.get() == State { EngineManager::Starting { takingOver } }; }));
    stopAndWait(manager);
    ASSERT_TRUE(runMainLoopUntil([&] { return finished; }));
    // Longer than the three-second grace period, so a SIGKILL still pending after the stop would
    // have struck by now.
    runMainLoopFor(3500ms);
    EXPECT_TRUE(isStopped(manager.state.get()));
    EXPECT_FALSE(agents.hasEnded()) << "no SIGKILL after the stop";
    EXPECT_EQ(engine::readRecord(), agentRecord);
    // The agent's engine is a child of this test process too, so it is the one entry expected
    // here.
    EXPECT_EQ(runningChildren(), std::vector<pid_t> { agents.pid() }) << "and no engine of its own";
}

TEST(EngineSupervisor, EngineThatExitsAtOnceFailsTheStart)
{
    // Writes to standard error, so finding the text in the failure's log tail shows that errors
    // reach the log as well as output.
    auto broken = script("vantrel-studio-api", "echo 'engine: cannot open its database' >&2\nexit 3");
    auto program = useProgram(broken);
    EngineManager manager;
    StateLog log(manager);
    runStart(manager);

    auto const* failed = failure(manager);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, exitedDuringStartUp);
    EXPECT_EQ(failed->tried, std::vector<std::string> { broken.string() });
    EXPECT_NE(failed->logTail.find("engine: cannot open its database"), std::string::npos) << failed->logTail;
    EXPECT_NE(failed->logTail.find("--- Vantrel Studio starting " + broken.string()), std::string::npos);
    EXPECT_EQ(log.startingMessages(), (std::vector<std::string> { looking, starting }));
    // No record may remain for a later start to find, since nothing is left to adopt.
    EXPECT_FALSE(std::filesystem::exists(engine::recordFile()));
    EXPECT_TRUE(allChildrenGone());
    EXPECT_FALSE(manager.ownsProcess.get());
}

// An engine listens a few milliseconds after it starts, long before the next probe would come:
// its first answer is taken as soon as it listens.
TEST(EngineSupervisor, FirstAnswerComesWhenTheEngineListensNotAtTheNextProbe)
{
    auto program = useProgram(fakeEngine());
    // Listens 50 ms after it started, so the first probe finds nothing listening.
    ScopedEnvironment late("FAKE_ENGINE_DELAY", "0.05");
    EngineManager manager;
    // Far longer than the wait allowed below: only a probe that kept trying can see the engine.
    manager.timing.healthInterval = 60s;
    bool finished = false;
    startInBackground(manager, finished);
    // 20 seconds is well below the 60-second interval, so waiting for the next regular probe would
    // miss it.
    ASSERT_TRUE(runMainLoopUntil([&] { return finished; }, 20s));
    ASSERT_TRUE(manager.readyInfo());
    EXPECT_EQ(manager.readyInfo()->version, "9.9.9");
    stopAndWait(manager);
}

// Whoever waits for the adoption to be decided (the launch, before it shows the window) hears it
// when the search is over, before the launch of the app's own engine says anything.
TEST(EngineSupervisor, TellsWhenTheSearchForARunningEngineIsOver)
{
    auto program = useProgram(referenceEngine());
    EngineManager first;
    runStart(first);
    ASSERT_TRUE(first.readyInfo());

    struct Case {
        char const* what;
        bool adopts;
    };
    for (auto const& entry : { Case { "an engine to adopt", true }, Case { "none, so it launches its own", false } }) {
        // The adopting case runs first, while the first manager's engine is alive. Stopping it
        // here removes both engine and record, so the second case finds nothing.
        if (!entry.adopts)
            stopAndWait(first);
        EngineManager manager;
        std::vector<std::pair<bool, State>> seen;
        // Stores the state at the very moment of each notification; reading it after the start
        // would show Ready and hide the order.
        auto watch = manager.lookingForEngine.observe([&](bool looking) { seen.emplace_back(looking, manager.state.get()); });
        runStart(manager);
        ASSERT_TRUE(manager.readyInfo()) << entry.what;
        // Exactly two notifications are expected: the search begins, and the search is over.
        ASSERT_EQ(seen.size(), 2u) << entry.what;
        EXPECT_TRUE(seen[0].first);
        EXPECT_FALSE(seen[1].first);
        // Decided while the state still says it is looking: nothing of the launch has happened.
        auto const* then = std::get_if<EngineManager::Starting>(&seen[1].second);
        ASSERT_NE(then, nullptr) << entry.what;
        EXPECT_EQ(then->message, looking) << entry.what;
        EXPECT_EQ(manager.ownsProcess.get(), !entry.adopts) << entry.what;
        stopAndWait(manager);
    }
}

TEST(EngineSupervisor, EngineThatNeverAnswersIsStoppedAtTheStartDeadline)
{
    auto pidFile = testRoot() / "silent.pid";
    // exec puts sleep in the shell's place under the same pid, so the number written by $$ is the
    // process that has to be ended.
    auto silent = script("vantrel-studio-api", "echo $$ > " + pidFile.string() + "\nexec sleep 600");
    auto program = useProgram(silent);
    EngineManager manager;
    // The app waits 45 seconds; the deadline is the supervisor's timing, shortened here.
    manager.timing.startDeadline = 1500ms;
    auto begin = std::chrono::steady_clock::now();
    runStart(manager, 30s);

    auto const* failed = failure(manager);
    ASSERT_NE(failed, nullptr);
    // The wording is fixed and does not follow the shortened deadline.
    EXPECT_EQ(failed->message, "The local engine started but did not answer /health within 45 seconds.");
    EXPECT_EQ(failed->tried, std::vector<std::string> { silent.string() });
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1500ms);
    EXPECT_FALSE(manager.ownsProcess.get());
    auto pid = static_cast<pid_t>(std::stol(readFile(pidFile)));
    // The failure may be published before the process is gone, so its end is waited for.
    EXPECT_TRUE(runMainLoopUntil([&] { return !processIsRunning(pid); })) << "the silent engine is ended";
    EXPECT_TRUE(runMainLoopUntil([&] { return allChildrenGone(); }));
}

TEST(EngineSupervisor, OwnEngineKilledWhileReadyIsReportedOnce)
{
    auto program = useProgram(referenceEngine());
    EngineManager manager;
    runStart(manager);
    auto pid = readyPid(manager);
    // kill() with -1 would address every process this user may signal, so a missing pid has to end
    // the test here.
    ASSERT_GT(pid, 0);
    // Attached after the engine is ready, so the log holds nothing but what the kill causes.
    StateLog log(manager);
    kill(pid, SIGKILL);

    ASSERT_TRUE(runMainLoopUntil([&] { return failure(manager) != nullptr; }));
    auto const* failed = failure(manager);
    // The number is that of the signal, SIGKILL being 9, as the engine never returned an exit
    // code.
    EXPECT_EQ(failed->message, "The local engine stopped unexpectedly (exit 9).");
    EXPECT_EQ(failed->tried, std::vector<std::string> { referenceEngine().string() });
    EXPECT_NE(failed->logTail.find("--- Vantrel Studio starting " + referenceEngine().string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(engine::recordFile()));
    EXPECT_FALSE(manager.ownsProcess.get());
    // What was launched is still known after the failure, although the process is no longer owned.
    EXPECT_EQ(manager.launched.get(), (Launch { Launch::Kind::binary, referenceEngine().string() }));
    // Gives a second report of the same exit time to arrive before the states are counted.
    runMainLoopFor(300ms);
    EXPECT_EQ(log.states.size(), 1u) << "reported once";
    EXPECT_TRUE(zombieChildren().empty());

    // A start from there launches afresh.
    runStart(manager);
    ASSERT_TRUE(manager.readyInfo());
    EXPECT_NE(readyPid(manager), pid);
    stopAndWait(manager);
}

TEST(EngineSupervisor, FailuresToStartCarryTheReasonWhatWasTriedAndTheLog)
{
    {
        // An empty resources folder takes away an engine bundled with the app, leaving the
        // override and the installed places to search.
        BundleInfo::setResourcesDirectory(makeTemporaryDirectory("no-resources"));
        auto program = useProgram("/nonexistent/vantrel-studio-api");
        // An engine installed in one of these places would be launched and the start would
        // succeed, so the check is made only on machines without one.
        if (access("/usr/local/bin/vantrel-studio-api", X_OK) != 0 && access("/home/linuxbrew/.linuxbrew/bin/vantrel-studio-api", X_OK) != 0) {
            EngineManager manager;
            runStart(manager);
            auto const* failed = failure(manager);
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->message, engine::chooseLaunch().message);
            EXPECT_EQ(failed->tried, engine::candidatePaths());
            EXPECT_EQ(failed->logTail, "(no log yet at " + engine::logFilePath().string() + ")");
        }
    }
    {
        auto notAProgram = makeTemporaryDirectory("programs") / "vantrel-studio-api";
        // Begins with the four ELF magic bytes but has no valid header, so exec refuses it with
        // ENOEXEC. The literal is split because \x7f would otherwise take the E as another
        // hexadecimal digit. The length is 1 + 18 + 2 = 21 bytes.
        writeFile(notAProgram, std::string("\x7f" "ELF-but-not-really\x01\x02", 21), 0755);
        auto program = useProgram(notAProgram);
        EngineManager manager;
        runStart(manager);
        auto const* failed = failure(manager);
        ASSERT_NE(failed, nullptr);
        // The system's reason must reach the app as text, which sets this apart from a program
        // that ran and then exited.
        EXPECT_EQ(failed->message, "Couldn't start " + notAProgram.string() + ": Exec format error");
        EXPECT_EQ(failed->tried, std::vector<std::string> { notAProgram.string() });
        // The banner is in the log although the program never ran, so it is written before the
        // outcome of exec is known.
        EXPECT_NE(failed->logTail.find("--- Vantrel Studio starting " + notAProgram.string()), std::string::npos);
        EXPECT_FALSE(manager.ownsProcess.get());
        EXPECT_FALSE(manager.launched.get());
        EXPECT_TRUE(allChildrenGone());
    }
    {
        std::filesystem::remove(engine::logFilePath());
        // A directory cannot be opened for writing, not even by root, so this works whatever user
        // runs the tests.
        std::filesystem::create_directories(engine::logFilePath());
        auto program = useProgram(fakeEngine());
        EngineManager manager;
        runStart(manager);
        auto const* failed = failure(manager);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->message, "Couldn't start " + fakeEngine().string() + ": Permission denied") << "the log cannot be opened";
        EXPECT_EQ(failed->logTail, "(no log yet at " + engine::logFilePath().string() + ")");
        // The log is opened before the engine starts, so a failure there leaves no process behind.
        EXPECT_TRUE(runningChildren().empty()) << "nothing was started";
    }
}

TEST(EngineSupervisor, DevCommandRunsThroughTheLoginShellInItsFolder)
{
    // Fixes the login shell, so the result does not depend on the shell of whoever runs the tests.
    ScopedEnvironment shell("SHELL", "/bin/sh");
    auto seen = testRoot() / "seen.json";
    ScopedEnvironment recordTo("FAKE_ENGINE_RECORD", seen.c_str());
    std::filesystem::create_directories(homeDirectory() / "work");
    // The spaces and the tab around the command must be trimmed, each {port} must be filled in,
    // and {PORT} must stay as it is because placeholders are matched by exact case.
    std::string command = "  " + fakeEngine().string() + " --host {host} --port {port} --again {port} {PORT}\t";
    Preferences::shared().setString("engine.devCommand", command);
    Preferences::shared().setString("engine.devDirectory", "~/work");
    // Set as well, to show that the dev command goes before a configured binary.
    Preferences::shared().setString("engine.binaryPath", fakeEngine().string());
    EngineManager manager;
    runStart(manager);

    ASSERT_TRUE(manager.readyInfo()) << (failure(manager) ? failure(manager)->logTail : "");
    std::string trimmed = fakeEngine().string() + " --host {host} --port {port} --again {port} {PORT}";
    // The launch is reported with its placeholders in place, while the engine's arguments below
    // have them filled in.
    EXPECT_EQ(manager.launched.get(), (Launch { Launch::Kind::devCommand, trimmed }));
    auto engine = nlohmann::json::parse(readFile(seen));
    auto port = std::to_string(manager.readyInfo()->port);
    EXPECT_EQ(engine["argv"], nlohmann::json({ fakeEngine().string(), "--host", "127.0.0.1", "--port", port, "--again", port, "{PORT}" }));
    EXPECT_EQ(engine["pid"], *manager.readyInfo()->pid) << "the shell became the engine";
    // The tilde in the preference has been expanded to the home directory.
    EXPECT_EQ(engine["cwd"], (homeDirectory() / "work").string());
    EXPECT_NE(readFile(engine::logFilePath()).find("--- Vantrel Studio starting " + trimmed + " on port " + port), std::string::npos);
    stopAndWait(manager);
}

TEST(EngineSupervisor, FailingDevCommandsShowAsAnEngineThatExitedDuringStartUp)
{
    ScopedEnvironment shell("SHELL", "/bin/sh");
    struct Case {
        std::string command;
        std::string folder;
        std::string inLog;
    };
    // The three fail at different points: entering the folder, finding the program, and in a shell
    // that simply exits.
    Case const cases[] = {
        { fakeEngine().string() + " --port {port}", "/nonexistent/project",
            "Vantrel Studio couldn't enter the dev command's folder /nonexistent/project: No such file or directory" },
        { "/nonexistent/bin/engine --port {port}", "", "/nonexistent/bin/engine" },
        { "exit 4", "", "" },
    };
    for (auto const& entry : cases) {
        // Preferences outlast the manager, so each case sets both values and takes nothing over
        // from the one before.
        Preferences::shared().setString("engine.devCommand", entry.command);
        Preferences::shared().setString("engine.devDirectory", entry.folder);
        EngineManager manager;
        runStart(manager);
        auto const* failed = failure(manager);
        ASSERT_NE(failed, nullptr) << entry.command;
        // In each case a child did start and then ended, so the supervisor reports an exit and not
        // the "Couldn't start" of a failed launch.
        EXPECT_EQ(failed->message, exitedDuringStartUp) << entry.command;
        EXPECT_EQ(failed->tried, std::vector<std::string> { "dev command: " + entry.command });
        EXPECT_NE(failed->logTail.find(entry.inLog), std::string::npos) << failed->logTail;
    }
    EXPECT_TRUE(allChildrenGone());
}

TEST(EngineSupervisor, StopWhileTheEnvironmentIsBuiltLaunchesNothing)
{
    auto program = useProgram(fakeEngine());
    EngineManager manager;
    bool finished = false;
    startInBackground(manager, finished);
    // With no record to examine, the search is over before startInBackground returns, and the
    // start is now waiting with nothing launched yet.
    ASSERT_EQ(manager.state.get(), State { EngineManager::Starting { starting } });
    stopAndWait(manager);
    EXPECT_TRUE(isStopped(manager.state.get()));
    ASSERT_TRUE(runMainLoopUntil([&] { return finished; }));
    runMainLoopFor(300ms);
    EXPECT_TRUE(isStopped(manager.state.get()));
    EXPECT_FALSE(manager.ownsProcess.get());
    EXPECT_FALSE(manager.launched.get());
    EXPECT_TRUE(runningChildren().empty());
    // The log is opened for a launch, so its absence shows that the start never got that far.
    EXPECT_FALSE(std::filesystem::exists(engine::logFilePath()));
}

TEST(EngineSupervisor, StopWhileWaitingForTheFirstAnswerEndsTheEngine)
{
    auto program = useProgram(fakeEngine());
    ScopedEnvironment slow("FAKE_ENGINE_DELAY", "2");
    EngineManager manager;
    bool finished = false;
    startInBackground(manager, finished);
    // The process is owned as soon as it runs, before its first answer; with the answer two
    // seconds away, the stop falls in between.
    ASSERT_TRUE(runMainLoopUntil([&] { return manager.ownsProcess.get(); }));
    auto children = runningChildren();
    ASSERT_EQ(children.size(), 1u);
    stopAndWait(manager);
    EXPECT_TRUE(isStopped(manager.state.get()));
    EXPECT_FALSE(processIsRunning(children[0]));
    ASSERT_TRUE(runMainLoopUntil([&] { return finished; }));
    // Runs past the two seconds after which the engine would have answered, so an abandoned start
    // that still acted on an answer would show.
    runMainLoopFor(2500ms);
    EXPECT_TRUE(isStopped(manager.state.get())) << "the superseded start left the state alone";
    EXPECT_FALSE(std::filesystem::exists(engine::recordFile()));
    EXPECT_TRUE(allChildrenGone());
}

TEST(EngineSupervisor, RestartDuringStartLeavesOnlyTheNewEngine)
{
    auto program = useProgram(fakeEngine());
    ScopedEnvironment slow("FAKE_ENGINE_DELAY", "1");
    EngineManager manager;
    bool firstFinished = false;
    // This start is overtaken by the stop and the second start below; its own flag tells when it
    // has truly ended.
    startInBackground(manager, firstFinished);
    ASSERT_TRUE(runMainLoopUntil([&] { return manager.ownsProcess.get(); }));
    auto first = runningChildren();
    ASSERT_EQ(first.size(), 1u);

    stopAndWait(manager);
    runStart(manager);
    // The overtaken start has to finish as well, and only then is it certain that it did not
    // disturb the new engine, its record or the state.
    ASSERT_TRUE(runMainLoopUntil([&] { return firstFinished; }));
    runMainLoopFor(500ms);

    ASSERT_TRUE(manager.readyInfo());
    auto info = *manager.readyInfo();
    EXPECT_NE(info.pid, first[0]);
    EXPECT_FALSE(processIsRunning(first[0]));
    EXPECT_TRUE(processIsRunning(static_cast<pid_t>(*info.pid)));
    EXPECT_EQ(engine::readRecord(), info);
    // Comparing the whole list shows both that the old engine is gone and that the two starts did
    // not each launch one.
    EXPECT_EQ(runningChildren(), std::vector<pid_t> { static_cast<pid_t>(*info.pid) });
    stopAndWait(manager);
}

TEST(EngineSupervisor, TwoStartsAtOnceLaunchOneEngine)
{
    auto program = useProgram(referenceEngine());
    EngineManager manager;
    bool first = false;
    bool second = false;
    startInBackground(manager, first);
    startInBackground(manager, second);
    // No loop runs between the two calls, so the flag can be set only if the second start saw the
    // first in progress and returned without waiting.
    EXPECT_TRUE(second) << "the second start returned at once";
    ASSERT_TRUE(runMainLoopUntil([&] { return first; }));
    ASSERT_TRUE(manager.readyInfo());
    EXPECT_EQ(runningChildren().size(), 1u);

    bool third = false;
    startInBackground(manager, third);
    EXPECT_TRUE(third) << "ready and healthy: nothing to do";
    EXPECT_EQ(runningChildren().size(), 1u);
    stopAndWait(manager);
}

TEST(EngineSupervisor, RestartOfTheReadyEngineStartsAFreshOneWithoutAFailure)
{
    auto program = useProgram(referenceEngine());
    EngineManager manager;
    runStart(manager);
    // A copy, because the info goes away with the stop and its token and pid are compared later.
    auto before = *manager.readyInfo();
    StateLog log(manager);
    stopAndWait(manager);
    runStart(manager);
    ASSERT_TRUE(manager.readyInfo());
    auto after = *manager.readyInfo();
    EXPECT_NE(after.token, before.token);
    EXPECT_NE(after.pid, before.pid);
    EXPECT_FALSE(processIsRunning(static_cast<pid_t>(*before.pid)));
    // The old engine's exit may be noticed late, and it must not then count as a failure of the
    // new one.
    runMainLoopFor(300ms);
    EXPECT_FALSE(log.sawFailure());
    EXPECT_TRUE(manager.readyInfo());
    stopAndWait(manager);
}

TEST(EngineSupervisor, RefreshTellsWhetherTheEngineStillAnswers)
{
    auto program = useProgram(referenceEngine());
    EngineManager manager;
    auto refresh = [&] {
        bool done = false;
        // The coroutine takes references as parameters and captures nothing: captures live in the
        // lambda object, which is gone once this helper returns, while parameters are kept in the
        // coroutine's own frame.
        auto body = [](EngineManager& m, bool& flag) -> Task<> {
            co_await m.refreshHealth();
            flag = true;
        };
        testTasks().spawn(body(manager, done));
        // The wait keeps the flag alive for as long as the coroutine may set it.
        ASSERT_TRUE(runMainLoopUntil([&] { return done; }));
    };

    refresh();
    EXPECT_FALSE(manager.lastHealth.get()) << "not ready: cleared";
    EXPECT_FALSE(manager.healthy.get()) << "not ready: left alone";

    runStart(manager);
    auto pid = readyPid(manager);
    auto health = manager.lastHealth.get();
    refresh();
    EXPECT_EQ(manager.healthy.get(), true);
    EXPECT_EQ(manager.lastHealth.get(), health);

    // A stopped process keeps its sockets, and the kernel may still accept connections for it, so
    // the probe meets silence and not a refusal.
    kill(pid, SIGSTOP);
    // kill returns before all threads have halted; one still running could answer the refresh and
    // make the result depend on timing.
    ASSERT_TRUE(runMainLoopUntil([&] { return allThreadsStopped(pid); }));
    refresh();
    EXPECT_EQ(manager.healthy.get(), false);
    EXPECT_EQ(manager.lastHealth.get(), health) << "a missing answer keeps the last one";

    // Ready but silent: a start replaces the engine, and the silent one does not linger.
    runStart(manager);
    ASSERT_TRUE(manager.readyInfo());
    EXPECT_NE(readyPid(manager), pid);
    // A stopped process does not act on SIGTERM until it is continued, so ending it takes more
    // than a polite request.
    EXPECT_FALSE(processIsRunning(pid));
    EXPECT_EQ(manager.healthy.get(), true);
    stopAndWait(manager);
    EXPECT_TRUE(allChildrenGone());
}

TEST(EngineSupervisor, OnlyItsOwnProcessEndingCounts)
{
    auto program = useProgram(referenceEngine());
    EngineManager manager;
    runStart(manager);
    auto state = manager.state.get();
    // Calls the exit notification directly with an id that is not the engine's; state and
    // ownership must not change.
    manager.processDidExit(readyPid(manager) + 100000);
    EXPECT_EQ(manager.state.get(), state);
    EXPECT_TRUE(manager.ownsProcess.get());
    stopAndWait(manager);
}

TEST(EngineSupervisor, StartStopCyclesLeakNothing)
{
    auto program = useProgram(referenceEngine());
    EngineManager manager;
    // One full cycle comes before the count, so descriptors opened once and kept for the life of
    // the process do not look like leaks.
    runStart(manager);
    stopAndWait(manager);
    // The baseline is taken after the last child is reaped, since an engine still ending could
    // hold descriptors open on the app's side.
    ASSERT_TRUE(allChildrenGone());
    int descriptors = openDescriptorCount();
    for (int cycle = 0; cycle < 5; ++cycle) {
        runStart(manager);
        ASSERT_TRUE(manager.readyInfo());
        stopAndWait(manager);
    }
    EXPECT_TRUE(allChildrenGone());
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

TEST(EngineSupervisor, AnEngineNeverOutlivesItsSupervisor)
{
    auto program = useProgram(referenceEngine());
    pid_t pid = -1;
    {
        EngineManager manager;
        runStart(manager);
        pid = readyPid(manager);
    }
    // Checked right after the scope ends and without a wait, so the destructor itself must see the
    // engine to its end.
    EXPECT_FALSE(processIsRunning(pid));
    // Declared outside the block because the background start sets it after the manager has been
    // destroyed.
    bool finished = false;
    {
        EngineManager manager;
        startInBackground(manager, finished);
    }
    // The start still runs to its end without its supervisor, so after each wait it must notice
    // that the manager is gone before using it.
    ASSERT_TRUE(runMainLoopUntil([&] { return finished; }));
    runMainLoopFor(300ms);
    EXPECT_TRUE(allChildrenGone()) << "a start whose supervisor is gone launches nothing";
}

TEST(EngineLog, TailKeepsTheLastLinesOfTheEnd)
{
    EngineManager manager;
    auto file = engine::logFilePath();
    // Needs no start: logTail reads the file at the log path, and with no file it returns this
    // note in place of a tail.
    EXPECT_EQ(manager.logTail(30), "(no log yet at " + file.string() + ")");

    // Ten lines without a final newline, so that asking for two gives exactly the last two.
    std::string ten;
    for (int line = 1; line <= 10; ++line)
        ten += (line > 1 ? "\n" : "") + std::string("line ") + std::to_string(line);
    writeFile(file, ten, 0600);
    EXPECT_EQ(manager.logTail(30), ten);
    EXPECT_EQ(manager.logTail(2), "line 9\nline 10");
    EXPECT_EQ(manager.logTail(0), "");

    writeFile(file, ten + "\n", 0600);
    EXPECT_EQ(manager.logTail(2), "line 10\n") << "a final newline leaves an empty last piece";

    // Only the last 64 KiB count; a character cut at that edge shows as a replacement character.
    std::string end = "\n\xc3\xa9t\xc3\xa9\n\xff end";
    // 1 + 65523 + 12 = 65536 bytes, exactly 64 KiB. The file puts 0xc3 just before it, so the edge
    // falls between the two bytes of one character and the tail begins with the orphaned 0xa9.
    std::string kept = "\xa9" + std::string(65536 - 1 - end.size(), 'x') + end;
    writeFile(file, "first line\n\xc3" + kept, 0600);
    auto all = manager.logTail(1000);
    // These three bytes are U+FFFD, the replacement character, in UTF-8.
    EXPECT_EQ(all.substr(0, 3), "\xef\xbf\xbd");
    EXPECT_EQ(all.find("first line"), std::string::npos);
    // The stray 0xff is replaced too, while the whole characters beside it come through unchanged.
    EXPECT_EQ(manager.logTail(2), "\xc3\xa9t\xc3\xa9\n\xef\xbf\xbd end");
}
