#include "EngineTestSupport.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel::testing {

namespace {

// Test cases run in parallel processes, every launch prefers port 41787, and other test programs
// launch engines too. Each of these test processes therefore gets a loopback network of its own,
// where 41787 is free and no other process can take a port in the moment between the choice and
// the engine's bind. Where that is not possible, the process holds 41787 itself (SO_REUSEPORT lets
// such holders share it), which sends its launches to ports the system hands out.
class EngineTestIsolation : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Keys that other test programs store in the harness's keyring must not show up in the
        // environments checked here: without a session bus the key step finds none.
        auto noBus = "unix:path=" + (testRoot() / "no-session-bus").string();
        setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
        s_private = isolateEngineLaunches();
    }

    static bool s_private;
};

bool EngineTestIsolation::s_private = false;

auto* const isolation = ::testing::AddGlobalTestEnvironment(new EngineTestIsolation);

Task<> startAndFlag(EngineManager& manager, bool& finished)
{
    co_await manager.start();
    finished = true;
}

} // namespace

EngineManager::Info record(int port, std::string token, std::optional<std::int64_t> pid, std::optional<std::string> version,
    std::optional<std::string> storageMode, std::optional<std::string> startedBy)
{
    return { port, std::move(token), pid, std::move(version), std::move(storageMode), std::move(startedBy) };
}

EngineManager::Health health(std::optional<std::string> storageMode, std::optional<std::string> version,
    std::optional<std::string> llmBackend, std::optional<std::string> llmActive, std::optional<std::string> llmKind,
    std::optional<std::string> llmProvider, std::optional<std::string> llmReason)
{
    return { std::move(storageMode), std::move(version), std::move(llmBackend), std::move(llmActive), std::move(llmKind),
        std::move(llmProvider), std::move(llmReason) };
}

mode_t modeOf(std::filesystem::path const& path)
{
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

bool hasPrivateLoopback()
{
    return EngineTestIsolation::s_private;
}

std::filesystem::path referenceEngine()
{
    return VANTREL_REFERENCE_ENGINE;
}

std::filesystem::path agentCommand()
{
    return referenceEngine().parent_path() / "vantrel-mcp";
}

std::filesystem::path fakeEngine()
{
    return std::filesystem::path(VANTREL_SOURCE_DIR) / "tests" / "core" / "engine" / "fake_engine.py";
}

ForeignListener::ForeignListener(int port, uid_t uid)
{
    int ready[2];
    int told[2];
    if (pipe(ready) != 0 || pipe2(told, O_CLOEXEC) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        close(ready[0]);
        close(told[0]);
        if (setgid(uid) != 0 || setuid(uid) != 0)
            _exit(1);
        int listener = loopbackSocket(port, Listen::yes);
        if (listener < 0)
            _exit(2);
        (void)!write(ready[1], "r", 1);
        for (int connection; (connection = accept(listener, nullptr, nullptr)) >= 0; close(connection)) {
            char buffer[4096];
            ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got > 0)
                (void)!write(told[1], buffer, static_cast<size_t>(got));
            constexpr char answer[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            (void)!send(connection, answer, sizeof answer - 1, MSG_NOSIGNAL);
        }
        _exit(0);
    }
    close(ready[1]);
    close(told[1]);
    m_told = told[0];
    char byte = 0;
    m_listening = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
}

ForeignListener::~ForeignListener()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_told >= 0)
        close(m_told);
}

std::string ForeignListener::received() const
{
    std::string text;
    char buffer[4096];
    pollfd entry { m_told, POLLIN, 0 };
    while (poll(&entry, 1, 0) > 0) {
        ssize_t got = read(m_told, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

void startInBackground(EngineManager& manager, bool& finished)
{
    testTasks().spawn(startAndFlag(manager, finished));
}

void runStart(EngineManager& manager, std::chrono::milliseconds timeout)
{
    bool finished = false;
    testTasks().spawn(startAndFlag(manager, finished));
    ASSERT_TRUE(runMainLoopUntil([&] { return finished; }, timeout)) << "start() did not end";
}

} // namespace vantrel::testing
