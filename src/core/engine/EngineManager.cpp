#include "core/engine/EngineManager.h"

#include "core/engine/EngineProcess.h"
#include "core/runtime/Files.h"

#include <glib.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

using namespace std::chrono_literals;

namespace vantrel {

namespace {

constexpr char const* lookingMessage = "Looking for a running Vantrel engine…";
constexpr char const* takingOverMessage = "Taking over the engine an AI agent started…";
constexpr char const* startingMessage = "Starting the local engine…";
constexpr char const* silentMessage = "The local engine started but did not answer /health within 45 seconds.";
constexpr char const* exitedMessage = "The local engine exited during start-up.";

constexpr auto healthDeadline = 45s;
constexpr auto healthInterval = 300ms;
constexpr auto stopGrace = 2s;
constexpr auto stopStep = 50ms;
constexpr auto takeOverStep = 100ms;
constexpr int takeOverTermSteps = 30;
constexpr int takeOverKillSteps = 20;
constexpr size_t logTailBytes = 65536;

bool fitsProcessID(std::int64_t pid)
{
    return pid > 0 && pid <= INT_MAX;
}

// Alive as far as a signal can tell: it exists, even if it is not ours to signal.
bool isLiveProcessID(std::int64_t pid)
{
    if (!fitsProcessID(pid))
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool isLocalStorage(std::optional<std::string> const& mode)
{
    return !mode || g_ascii_strcasecmp(mode->c_str(), "local") == 0;
}

} // namespace

EngineManager::EngineManager()
    : m_anchor(std::make_shared<EngineManager*>(this))
{
}

// An engine the app launched never outlives its supervisor.
EngineManager::~EngineManager()
{
    m_anchor.reset();
    if (ownsProcess.get() && m_process && m_process->isRunning())
        endOwnProcess();
}

bool EngineManager::superseded(std::weak_ptr<EngineManager*> const& anchor, std::uint64_t generation)
{
    auto manager = anchor.lock();
    return !manager || (*manager)->m_generation != generation;
}

Task<> EngineManager::start()
{
    if (std::holds_alternative<Starting>(state.get()))
        co_return;
    if (readyInfo() && healthy.get() != false)
        co_return;

    std::uint64_t const generation = ++m_generation;
    std::weak_ptr<EngineManager*> anchor = m_anchor;
    state.set(Starting { lookingMessage });
    healthy.set(std::nullopt);

    auto found = co_await findRunningEngine(anchor, generation);
    if (superseded(anchor, generation))
        co_return;
    if (found) {
        if (found->startedBy != agentStarter) {
            if (!m_process || !m_process->isRunning()) {
                ownsProcess.set(false);
                m_process.reset();
                launched.set(std::nullopt);
            }
            state.set(Ready { *found });
            healthy.set(true);
            co_return;
        }
        state.set(Starting { takingOverMessage });
        co_await takeOver(*found, anchor, generation);
        if (superseded(anchor, generation))
            co_return;
    }

    auto choice = chooseLaunch();
    if (!choice.launch) {
        fail(choice.message, choice.tried);
        co_return;
    }
    int const port = choosePort();
    std::string const token = makeToken();
    state.set(Starting { startingMessage });

    // The work is a named object: GCC 12 destroys a lambda with captures twice when it is a
    // temporary inside a co_await expression.
    auto build = [port, token] { return engineEnvironment(port, token); };
    auto environment = co_await onBackground(std::move(build));
    if (superseded(anchor, generation))
        co_return;
    writeLaunchFile(environment);

    // An own engine that went silent is still running; replacing it must not leave it behind.
    if (ownsProcess.get() && m_process && m_process->isRunning())
        endOwnProcess();

    auto spawned = launchProcess(*choice.launch, port, environment);
    if (!spawned) {
        fail("Couldn't start " + choice.launch->value + ": " + spawned.error(), choice.tried);
        co_return;
    }
    auto mine = *spawned;
    m_process = mine;
    ownsProcess.set(true);
    launched.set(*choice.launch);

    auto const deadline = std::chrono::steady_clock::now() + healthDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        auto answer = co_await checkHealth(port, token);
        if (superseded(anchor, generation))
            co_return;
        if (answer) {
            Info info { port, token, std::nullopt, answer->version, answer->storageMode, std::nullopt };
            if (m_process)
                info.pid = m_process->id();
            writeRecord(info);
            state.set(Ready { info });
            healthy.set(true);
            lastHealth.set(*answer);
            co_return;
        }
        if (m_process != mine || !mine->isRunning())
            break;
        co_await sleepFor(healthInterval);
        if (superseded(anchor, generation))
            co_return;
    }

    bool const wasRunning = m_process == mine && mine->isRunning();
    stop();
    fail(wasRunning ? silentMessage : exitedMessage, choice.tried);
}

Task<std::optional<EngineManager::Info>> EngineManager::findRunningEngine(std::weak_ptr<EngineManager*> anchor, std::uint64_t generation)
{
    auto record = readRecord();
    if (!record)
        co_return std::nullopt;
    if (record->pid && !isLiveProcessID(*record->pid))
        co_return std::nullopt;
    auto answer = co_await checkHealth(record->port, record->token);
    if (superseded(anchor, generation) || !answer || !isLocalStorage(answer->storageMode))
        co_return std::nullopt;
    record->storageMode = answer->storageMode;
    if (answer->version)
        record->version = answer->version;
    co_return record;
}

Task<> EngineManager::takeOver(Info record, std::weak_ptr<EngineManager*> anchor, std::uint64_t generation)
{
    if (!record.pid || !fitsProcessID(*record.pid))
        co_return;
    auto const pid = static_cast<pid_t>(*record.pid);
    // A record can name any process. Signalling the app itself, its own process group, or the
    // init process (whose group number would mean every process) is never a take-over.
    if (pid <= 1 || pid == getpid() || pid == getpgrp())
        co_return;

    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    bool gone = false;
    for (int step = 0; step < takeOverTermSteps && !gone; ++step) {
        if (!isLiveProcessID(pid)) {
            gone = true;
            break;
        }
        co_await sleepFor(takeOverStep);
        if (superseded(anchor, generation))
            co_return;
    }
    if (!gone && isLiveProcessID(pid)) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        for (int step = 0; step < takeOverKillSteps && isLiveProcessID(pid); ++step) {
            co_await sleepFor(takeOverStep);
            if (superseded(anchor, generation))
                co_return;
        }
    }
    if (auto current = readRecord(); current && current->pid == record.pid)
        deleteRecord();
}

void EngineManager::endOwnProcess()
{
    m_stopping = true;
    m_process->signal(SIGTERM);
    auto const deadline = std::chrono::steady_clock::now() + stopGrace;
    while (m_process->isRunning() && std::chrono::steady_clock::now() < deadline)
        m_process->waitForExit(stopStep);
    if (m_process->isRunning())
        m_process->signal(SIGKILL);
    if (auto record = readRecord(); record && record->pid == m_process->id())
        deleteRecord();
    m_process.reset();
    m_stopping = false;
}

void EngineManager::stop()
{
    ++m_generation;
    if (ownsProcess.get() && m_process && m_process->isRunning()) {
        endOwnProcess();
        ownsProcess.set(false);
    }
    state.set(Stopped {});
    healthy.set(std::nullopt);
}

void EngineManager::fail(std::string message, std::vector<std::string> tried)
{
    state.set(Failed { std::move(message), std::move(tried), logTail(failureLogLines) });
}

void EngineManager::processDidExit(std::int64_t pid)
{
    if (!m_process || m_process->id() != pid)
        return;
    int const status = m_process->terminationStatus().value_or(-1);
    m_process.reset();
    if (!ownsProcess.get())
        return;
    ownsProcess.set(false);
    // Only the end of the engine the ready state is about counts as that engine stopping.
    auto const* info = readyInfo();
    if (m_stopping || !info || (info->pid && *info->pid != pid))
        return;
    std::vector<std::string> tried;
    if (launched.get())
        tried.push_back(launched.get()->value);
    fail("The local engine stopped unexpectedly (exit " + std::to_string(status) + ").", std::move(tried));
    if (auto record = readRecord(); record && (!record->pid || *record->pid == pid))
        deleteRecord();
}

Task<> EngineManager::refreshHealth()
{
    auto const* info = readyInfo();
    if (!info) {
        lastHealth.set(std::nullopt);
        co_return;
    }
    Info const probed = *info;
    std::uint64_t const generation = m_generation;
    std::weak_ptr<EngineManager*> anchor = m_anchor;
    auto answer = co_await checkHealth(probed.port, probed.token);
    // A stop or start while the probe was out decides the state now.
    if (superseded(anchor, generation) || !readyInfo() || *readyInfo() != probed)
        co_return;
    healthy.set(answer.has_value());
    if (answer)
        lastHealth.set(*answer);
}

std::string EngineManager::logTail(int lines) const
{
    auto file = logFileURL();
    int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return "(no log yet at " + file.string() + ")";
    std::string bytes;
    off_t size = lseek(descriptor, 0, SEEK_END);
    off_t from = size > static_cast<off_t>(logTailBytes) ? size - static_cast<off_t>(logTailBytes) : 0;
    bool readable = size >= 0 && lseek(descriptor, from, SEEK_SET) == from;
    char buffer[16384];
    while (readable) {
        ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            readable = false;
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
        if (bytes.size() >= logTailBytes)
            break;
    }
    close(descriptor);
    if (!readable)
        return "(no log yet at " + file.string() + ")";
    if (bytes.size() > logTailBytes)
        bytes.erase(0, bytes.size() - logTailBytes);

    g_autofree char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(valid);
    // Pieces split on newlines, empty ones kept: a log ending with a newline ends with an empty one.
    std::vector<std::string_view> pieces;
    std::string_view rest(text);
    for (auto newline = rest.find('\n'); newline != std::string_view::npos; newline = rest.find('\n')) {
        pieces.push_back(rest.substr(0, newline));
        rest.remove_prefix(newline + 1);
    }
    pieces.push_back(rest);
    size_t const wanted = lines > 0 ? static_cast<size_t>(lines) : 0;
    size_t const first = pieces.size() > wanted ? pieces.size() - wanted : 0;
    std::string tail;
    for (size_t index = first; index < pieces.size(); ++index) {
        if (index > first)
            tail += '\n';
        tail += pieces[index];
    }
    return tail;
}

} // namespace vantrel
