/*
 * Gives tests engine processes and loopback ports to work against. An ExternalEngine starts a
 * program in its own session, and a thread blocked in waitpid sets a shared flag when it ends,
 * which the waiting methods read to give up early. Health is asked for by running an asynchronous
 * check on the main loop, so those calls need the thread that runs the loop. The socket helpers
 * occupy or pick ports on 127.0.0.1.
 */
#include "support/Engines.h"

#include "core/runtime/Subprocess.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantrel::testing {

namespace {

// The outer optional says that the check has finished, the inner one whether it brought a health
// answer, so a check without an answer is not mistaken for one still running.
Task<> probeInto(int port, std::string token, std::optional<std::optional<EngineManager::Health>>& into)
{
    into = co_await engine::checkHealth(port, std::move(token));
}

} // namespace

sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Returns a bound descriptor that the caller must close, or -1 if the port cannot be bound or
// listened on. Port 0 lets the kernel choose.
int loopbackSocket(int port, Listen listen, SharePort share)
{
    int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Both options only help when set before bind.
    if (share == SharePort::yes) {
        int on = 1;
        setsockopt(descriptor, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    auto address = loopbackAddress(port);
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || (listen == Listen::yes && ::listen(descriptor, 16) != 0)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

void holdPreferredEnginePort()
{
    // Being static, the socket is made on the first call and stays open until the process exits.
    // Sharing the port lets several test processes hold it at once.
    static int const holder = loopbackSocket(EngineManager::preferredPort, Listen::yes, SharePort::yes);
    (void)holder;
}

bool isolateEngineLaunches()
{
    if (enterPrivateLoopback())
        return true;
    // Without a private loopback the preferred port is occupied instead, and the false result
    // tells the caller which of the two it got.
    holdPreferredEnginePort();
    return false;
}

int localPort(int socket)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

int unusedPort()
{
    int descriptor = loopbackSocket(0, Listen::no);
    int port = localPort(descriptor);
    close(descriptor);
    return port;
}

std::optional<EngineManager::Health> probe(int port, std::string const& token)
{
    std::optional<std::optional<EngineManager::Health>> answer;
    testTasks().spawn(probeInto(port, token, answer));
    runMainLoopUntil([&] { return answer.has_value(); }, std::chrono::seconds(10));
    // Empty both when ten seconds pass without a result and when the check finishes without a
    // health answer.
    return answer ? *answer : std::nullopt;
}

ExternalEngine::ExternalEngine(std::filesystem::path const& program, int port, std::string token,
    std::map<std::string, std::string> const& variables)
    : ExternalEngine(program, { "--host", "127.0.0.1", "--port", std::to_string(port) }, variables, port, std::move(token), false)
{
}

std::unique_ptr<ExternalEngine> ExternalEngine::agent(std::filesystem::path const& command)
{
    // The empty token leaves the studio variables as inherited, and the held input pipe keeps the
    // child from seeing the end of its input until this object goes.
    return std::unique_ptr<ExternalEngine>(new ExternalEngine(command, {}, {}, 0, "", true));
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
    // Applied last, so the caller's values win over the inherited ones and over the token and port
    // just set.
    for (auto const& [name, value] : variables)
        environment[name] = value;
    Subprocess::Command command;
    command.executable = program.string();
    command.arguments = arguments;
    command.environment = environment;
    // Makes the child lead a process group numbered like its pid, which the destructor's group
    // kill relies on.
    command.ownSession = true;
    int input[2] = { -1, -1 };
    if (holdInput && pipe2(input, O_CLOEXEC) == 0) {
        command.input = input[0];
        m_input = input[1];
    }
    auto started = Subprocess::start(command);
    if (input[0] >= 0)
        close(input[0]);
    if (!started) {
        ADD_FAILURE() << "cannot start " << program << ": " << started.error();
        m_pid = -1;
        // Marks it as ended, so the waits return false at once and the destructor sends no signal.
        m_ended->store(true);
        return;
    }
    m_pid = *started;
    // The thread takes copies of the pid and of the shared flag, so it touches no member of the
    // object.
    m_reaper = std::thread([pid = m_pid, ended = m_ended] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        ended->store(true);
    });
}

ExternalEngine::~ExternalEngine()
{
    if (m_input >= 0)
        close(m_input);
    // After the reaper has reported the end, the pid may belong to another process, so nothing is
    // signalled. The negative pid reaches the whole group, including helpers the engine started in
    // it.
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
        // Each attempt takes a new socket, as one whose connect failed cannot be relied on for
        // another. A connection is enough here; no request is sent.
        int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto address = loopbackAddress(m_port);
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
        // Runs the loop between attempts instead of sleeping, so other tasks on it keep moving.
        runMainLoopFor(std::chrono::milliseconds(50));
    }
    return false;
}

bool ExternalEngine::hasEnded() const
{
    return m_ended->load();
}

} // namespace vantrel::testing
