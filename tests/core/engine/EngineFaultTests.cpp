// The supervisor against engines and neighbours that misbehave: a listener of another user on a
// recorded port, a listener that takes the chosen port, engines that leave processes behind, a log
// that is a planted link, a data folder others may write, an engine that prints without end.
#include "EngineTestSupport.h"

#include "core/engine/EngineLog.h"
#include "core/engine/EngineManager.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::testing;
namespace fs = std::filesystem;

namespace {

// The engine path is passed through the environment, so the holder must stay alive while the
// manager runs. The tests declare it before the manager, and locals are destroyed in reverse
// order, so the manager goes first.
std::shared_ptr<ScopedEnvironment> useProgram(fs::path const& program)
{
    return std::make_shared<ScopedEnvironment>("VANTREL_STUDIO_API_PATH", program.c_str());
}

// The reference engine behind a script that does something first; "$@" are the engine's arguments.
fs::path engineBehind(std::string const& name, std::string const& before)
{
    auto file = makeTemporaryDirectory("engines") / name;
    // exec replaces the shell with the engine under the same process id. Jobs that the script put
    // in the background thereby become children of the engine. The single quotes keep a path with
    // blanks in one piece.
    writeScript(file, before + "\nexec '" + referenceEngine().string() + "' \"$@\"");
    return file;
}

std::uintmax_t sizeOf(fs::path const& path)
{
    // The error code form does not throw. A missing file counts as 0 bytes, which passes an upper
    // limit, so a test also needs a lower bound to prove that something was written.
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

EngineManager::Failed const* failure(EngineManager const& manager)
{
    // Points into the manager's current state, or is null in any other state. A later state change
    // makes the pointer invalid, so use it before the main loop runs again.
    return std::get_if<EngineManager::Failed>(&manager.state.get());
}

std::vector<pid_t> carrying(std::string const& token)
{
    // Environment variables are inherited, so searching by token also finds helpers that moved to
    // another session or whose parent has ended, where a search by parent process would miss them.
    return processesCarrying("VANTREL_STUDIO_TOKEN", token);
}

bool noneCarry(std::string const& token)
{
    return runMainLoopUntil([&] { return carrying(token).empty(); });
}

// Everything sent to a listening socket that never accepted: the connections wait in its queue.
std::string receivedBy(int listener)
{
    std::string received;
    // Without this, accept would wait for a further connection once the queue is empty, and the
    // loop would not end.
    fcntl(listener, F_SETFL, O_NONBLOCK);
    for (int connection; (connection = accept(listener, nullptr, nullptr)) >= 0;) {
        char buffer[4096];
        // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is
        // asked for per call. The loop ends when the peer has closed or nothing more is waiting.
        for (ssize_t got; (got = recv(connection, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            received.append(buffer, static_cast<size_t>(got));
        close(connection);
    }
    return received;
}


} // namespace

TEST(EngineUnderFault, AnEngineWritingFlatOutKeepsTheLogWithinItsLimit)
{
    // yes runs in the background and shares the engine's output, so lines pour into the log while
    // the engine itself starts and answers normally.
    auto program = useProgram(engineBehind("chatty", "yes 'the engine writes flat out' &"));
    EngineManager manager;
    runStart(manager);
    ASSERT_TRUE(manager.readyInfo()) << manager.logTail(5);
    runMainLoopFor(3s);
    auto const log = engine::logFilePath();
    EXPECT_LE(sizeOf(log), EngineLog::largest);
    EXPECT_LE(sizeOf(EngineLog::olderPart(log)), EngineLog::largest);
    // The older part exists once the log has been rolled over. Without this lower bound, a silent
    // engine would pass both size checks above.
    EXPECT_GT(sizeOf(EngineLog::olderPart(log)), EngineLog::largest / 2) << "the engine wrote less than the test needs";
    // Rolling over must not lose the newest output: the tail still has to show lines of the flood.
    EXPECT_NE(manager.logTail(3).find("the engine writes flat out"), std::string::npos) << manager.logTail(3);
    stopAndWait(manager);
}

TEST(EngineUnderFault, APlantedLogLinkIsRefusedAndItsTargetKept)
{
    auto program = useProgram(referenceEngine());
    auto victim = makeTemporaryDirectory("elsewhere") / "victim.txt";
    writeFile(victim, "the user's own file\n");
    // The folder must exist and the log's name must be free before the link can be made, whether
    // or not a log was there already.
    fs::create_directories(engine::logFilePath().parent_path());
    fs::remove(engine::logFilePath());
    fs::create_symlink(victim, engine::logFilePath());

    EngineManager manager;
    runStart(manager);
    auto const* failed = failure(manager);
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->message.find("symbolic link"), std::string::npos) << failed->message;
    EXPECT_EQ(readFile(victim), "the user's own file\n");
    EXPECT_TRUE(runningChildren().empty()) << "nothing is launched without its log";
    // Removing a symbolic link removes the link itself and leaves its target, so the name is free
    // again for a real log.
    fs::remove(engine::logFilePath());
}

TEST(EngineUnderFault, ADataFolderOthersCanWriteIsMadePrivate)
{
    auto program = useProgram(referenceEngine());
    fs::create_directories(engine::dataDirectory());
    // The mode given at creation is reduced by the umask, so the open permissions are set in a
    // separate step.
    chmod(engine::dataDirectory().c_str(), 0777);
    EngineManager manager;
    runStart(manager);
    ASSERT_TRUE(manager.readyInfo());
    EXPECT_EQ(modeOf(engine::dataDirectory()), 0700u);
    EXPECT_EQ(modeOf(engine::recordFile()), 0600u);
    stopAndWait(manager);
}

TEST(EngineUnderFault, ADataFolderThatCannotBeMadePrivateFailsTheStart)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another user takes root to make, and these tests run as uid " << geteuid();
    auto program = useProgram(referenceEngine());
    auto const folder = engine::dataDirectory();
    fs::create_directories(folder);
    // The owner is what counts here: the previous test opens the folder just as wide, but there it
    // belongs to the user running the test and can be corrected.
    ASSERT_EQ(chown(folder.c_str(), nobodysUid, nobodysUid), 0);
    chmod(folder.c_str(), 0777);
    EngineManager manager;
    runStart(manager);

    auto const* failed = std::get_if<EngineManager::Failed>(&manager.state.get());
    ASSERT_NE(failed, nullptr);
    // The whole text is compared, so the message has to name the program, the folder and the
    // reason together.
    EXPECT_EQ(failed->message, "Couldn't start " + referenceEngine().string() + ": Could not make " + folder.string()
            + " private: it belongs to another user");
    EXPECT_EQ(modeOf(folder), 0777u) << "another user's folder is left as it is";
    EXPECT_TRUE(runningChildren().empty()) << "no engine runs in a folder others can read";
    EXPECT_FALSE(fs::exists(engine::recordFile()));
    fs::remove_all(folder);
}

TEST(EngineUnderFault, ARecordedPortHeldByAnotherUserGetsNoToken)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a listener of another user takes root to start, and these tests run as uid " << geteuid();
    int const port = unusedPort();
    ForeignListener impostor(port, nobodysUid);
    ASSERT_TRUE(impostor.listening());
    // A stale record whose process id is alive (it is this test's) names the impostor's port.
    std::string const recorded = std::string(64, 'a');
    // The record must be in place before the start, because that is when the manager looks for an
    // engine it could take over. The recorded token has the usual 64 digits, so its form gives no
    // reason to discard the record.
    engine::writeRecord(record(port, recorded, getpid()));

    auto program = useProgram(referenceEngine());
    EngineManager manager;
    runStart(manager);
    auto const* info = manager.readyInfo();
    ASSERT_NE(info, nullptr) << manager.logTail(10);
    // A different port and a different token together show that the record was dropped altogether,
    // not repaired in part.
    EXPECT_NE(info->port, port);
    EXPECT_NE(info->token, recorded);
    EXPECT_TRUE(manager.ownsProcess.get()) << "the app launched its own engine";
    EXPECT_EQ(impostor.received().find(recorded), std::string::npos) << "the impostor was sent the token";
    stopAndWait(manager);
}

TEST(EngineUnderFault, APortTakenWhileTheEnvironmentIsBuiltGetsNoTokenAndTheEngineMoves)
{
    if (!hasPrivateLoopback())
        GTEST_SKIP() << "without a loopback network of its own the test cannot know the port the launch chooses";
    auto program = useProgram(referenceEngine());
    EngineManager manager;
    // The moment the port is chosen, before the environment is built, someone takes it.
    int squatter = -1;
    // Reacts to the exact status text, so changing that message in the manager means changing it
    // here. The test on squatter makes this happen once: the same message may come again when the
    // engine moves to its next port, and that one must stay free.
    auto watch = manager.state.observe([&](EngineManager::State const& state) {
        auto const* starting = std::get_if<EngineManager::Starting>(&state);
        if (squatter < 0 && starting && starting->message == "Starting the local engine…")
            squatter = loopbackSocket(engine::preferredPort, Listen::yes);
    });
    runStart(manager);
    // If the observer did not fire or could not bind, the rest would pass without having tested
    // anything.
    ASSERT_GE(squatter, 0);
    auto const* info = manager.readyInfo();
    ASSERT_NE(info, nullptr) << manager.logTail(10);
    EXPECT_NE(info->port, engine::preferredPort);
    // Nobody accepted on this socket, yet the kernel completes connections and holds their data,
    // so whatever was sent during the start can still be read now.
    std::string const sent = receivedBy(squatter);
    EXPECT_EQ(sent.find(info->token), std::string::npos) << "the squatter was sent the token";
    // The token search covers the current token; looking for the header name also catches a
    // request that carried a different one.
    EXPECT_EQ(sent.find("Authorization"), std::string::npos) << sent;
    close(squatter);
    stopAndWait(manager);
}

TEST(EngineUnderFault, NothingTheEngineStartedOutlivesIt)
{
    struct Case {
        char const* what;
        std::string before; // what the engine's script does before it becomes the engine
        bool endsByItself;
    };
    auto const folder = makeTemporaryDirectory("left");
    auto const token = (folder / "token").string();
    // The script stores its token in a file because the manager may have no ready engine to ask,
    // as in the last case, where the program leaves at once.
    std::string const noteToken = "echo \"$VANTREL_STUDIO_TOKEN\" > '" + token + "'\n";
    // The cases get harder to clean up. Plain children share the engine's process group. setsid
    // moves a helper into a session and group of its own, out of reach of a signal to the engine's
    // group. In the last case the launched program has already ended while its server lives on.
    Case const cases[] = {
        { "helper children", noteToken + "sleep 300 &\nsleep 300 &", false },
        { "a helper in a session of its own", noteToken + "setsid sleep 300 &", false },
        // The program starts its server in the background and leaves at once.
        { "a server in the background", noteToken + "setsid '" + referenceEngine().string() + "' \"$@\" &\nexit 0", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto program = useProgram(engineBehind("engine", c.before));
        EngineManager manager;
        runStart(manager);
        // Takes 64 characters because echo adds a line break that is not part of the token.
        auto const engineToken = readFile(token).substr(0, 64);
        ASSERT_EQ(engineToken.size(), 64u);
        if (!c.endsByItself) {
            ASSERT_TRUE(manager.readyInfo()) << manager.logTail(10);
            // The engine itself carries the token, so two is the engine and at least one helper.
            // This shows that there was something to clean up before the stop is judged.
            EXPECT_GE(carrying(engineToken).size(), 2u);
        }
        stopAndWait(manager);
        EXPECT_TRUE(noneCarry(engineToken)) << carrying(engineToken).size() << " processes left";
        // Ended children stay as zombies until their parent collects them, so the manager has to
        // wait for them as well as end them.
        EXPECT_TRUE(runMainLoopUntil([] { return runningChildren().empty() && zombieChildren().empty(); }));
    }
}

TEST(EngineUnderFault, AnEngineEndingByItselfTakesItsHelpersAlong)
{
    auto const folder = makeTemporaryDirectory("left");
    auto const token = (folder / "token").string();
    auto program = useProgram(engineBehind("engine", "echo \"$VANTREL_STUDIO_TOKEN\" > '" + token + "'\nsleep 300 &"));
    EngineManager manager;
    runStart(manager);
    ASSERT_TRUE(manager.readyInfo()) << manager.logTail(10);
    auto const engineToken = readFile(token).substr(0, 64);
    // SIGKILL cannot be caught, so the engine has no chance to end its own helper; that is left to
    // the manager once it notices the death.
    kill(static_cast<pid_t>(*manager.readyInfo()->pid), SIGKILL);
    ASSERT_TRUE(runMainLoopUntil([&] { return failure(manager) != nullptr; }));
    EXPECT_TRUE(noneCarry(engineToken)) << carrying(engineToken).size() << " processes left";
}
