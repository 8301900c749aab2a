#include "EngineTestSupport.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <vector>

extern char** environ;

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
        s_private = enterPrivateLoopback();
        if (s_private)
            return;
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(m_socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(EngineManager::preferredPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            listen(m_socket, 1);
    }
    void TearDown() override
    {
        if (m_socket >= 0)
            close(m_socket);
    }

    static bool s_private;

private:
    int m_socket = -1;
};

bool EngineTestIsolation::s_private = false;

auto* const isolation = ::testing::AddGlobalTestEnvironment(new EngineTestIsolation);

Task<> startAndFlag(EngineManager& manager, bool& finished)
{
    co_await manager.start();
    finished = true;
}

Task<> probeInto(int port, std::string token, std::optional<std::optional<EngineManager::Health>>& into)
{
    into = co_await EngineManager::checkHealth(port, std::move(token));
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

void startInBackground(EngineManager& manager, bool& finished)
{
    startAndFlag(manager, finished).detach();
}

void runStart(EngineManager& manager, std::chrono::milliseconds timeout)
{
    bool finished = false;
    startAndFlag(manager, finished).detach();
    ASSERT_TRUE(runMainLoopUntil([&] { return finished; }, timeout)) << "start() did not end";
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

std::optional<EngineManager::Health> probe(int port, std::string const& token)
{
    std::optional<std::optional<EngineManager::Health>> answer;
    probeInto(port, token, answer).detach();
    runMainLoopUntil([&] { return answer.has_value(); }, std::chrono::seconds(10));
    return answer ? *answer : std::nullopt;
}

ExternalEngine::ExternalEngine(std::filesystem::path const& program, int port, std::string token,
    std::map<std::string, std::string> const& variables)
    : ExternalEngine(program, { "--host", "127.0.0.1", "--port", std::to_string(port) }, variables, port, std::move(token), false)
{
}

std::unique_ptr<ExternalEngine> ExternalEngine::agent()
{
    return std::unique_ptr<ExternalEngine>(new ExternalEngine(agentCommand(), {}, {}, 0, "", true));
}

ExternalEngine::ExternalEngine(std::filesystem::path const& program, std::vector<std::string> const& arguments,
    std::map<std::string, std::string> const& variables, int port, std::string token, bool holdInput)
    : m_port(port)
    , m_token(std::move(token))
    , m_ended(std::make_shared<std::atomic<bool>>(false))
{
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos)
            environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    if (!m_token.empty()) {
        environment["VANTREL_STUDIO_TOKEN"] = m_token;
        environment["VANTREL_STUDIO_PORT"] = std::to_string(port);
    }
    for (auto const& [name, value] : variables)
        environment[name] = value;
    std::vector<std::string> strings;
    for (auto const& [name, value] : environment)
        strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& string : strings)
        envp.push_back(string.data());
    envp.push_back(nullptr);
    std::vector<std::string> words { program.string() };
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int input[2] = { -1, -1 };
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (holdInput && pipe2(input, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        m_input = input[1];
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    int spawned = posix_spawn(&m_pid, words[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (input[0] >= 0)
        close(input[0]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << words[0];
        m_pid = -1;
        m_ended->store(true);
        return;
    }
    m_reaper = std::thread([pid = m_pid, ended = m_ended] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        ended->store(true);
    });
}

ExternalEngine::~ExternalEngine()
{
    if (m_input >= 0)
        close(m_input);
    if (m_pid > 0 && !m_ended->load()) {
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
    }
    if (m_reaper.joinable())
        m_reaper.join();
}

bool ExternalEngine::waitUntilListening(std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && !hasEnded()) {
        int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool connected = connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(descriptor);
        if (connected)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool ExternalEngine::waitUntilAnswering(std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (hasEnded())
            return false;
        if (probe(m_port, m_token))
            return true;
        runMainLoopFor(std::chrono::milliseconds(50));
    }
    return false;
}

bool ExternalEngine::hasEnded() const
{
    return m_ended->load();
}

} // namespace vantrel::testing
