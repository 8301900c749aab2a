#include "core/engine/EngineManager.h"

#include "core/engine/EngineLog.h"
#include "core/engine/EngineRecord.h"
#include "core/engine/EngineTree.h"
#include "core/engine/LaunchPlan.h"
#include "core/engine/ProcessTable.h"
#include "core/engine/TcpTable.h"
#include "core/platform/Preferences.h"
#include "core/platform/Shell.h"
#include "core/runtime/Files.h"
#include "core/runtime/Subprocess.h"
#include "core/runtime/Text.h"

#include <nlohmann/json.hpp>

#include <glib.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

using namespace std::chrono_literals;

namespace vantrel {

using namespace engine;

namespace {

constexpr char const* lookingMessage = "Looking for a running Vantrel engine…";
constexpr char const* takingOverMessage = "Taking over the engine an AI agent started…";
constexpr char const* startingMessage = "Starting the local engine…";
constexpr char const* silentMessage = "The local engine started but did not answer /health within 45 seconds.";
constexpr char const* exitedMessage = "The local engine exited during start-up.";

constexpr auto takeOverStep = 100ms;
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

std::string replacingAll(std::string text, std::string const& placeholder, std::string const& value)
{
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

std::string bannerTime()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

} // namespace

EngineManager::EngineManager() = default;

// An engine the app launched never outlives its supervisor. The sequences end first, so none of
// them resumes into a supervisor that is going away.
EngineManager::~EngineManager()
{
    m_exits.cancel();
    m_starts.cancel();
    m_probes.cancel();
    m_stops.cancel();
    for (auto const& process : { m_process, m_ending }) {
        if (process && process->isRunning())
            endBlocking(*process, timing.stopGrace);
    }
}

void EngineManager::endBlocking(Subprocess& process, std::chrono::milliseconds grace)
{
    process.signal(SIGTERM);
    endEngineProcesses(identityOf(process.id()), grace);
    if (!process.waitForExitBlocking(std::chrono::milliseconds(0)))
        process.signal(SIGKILL);
    if (auto record = readRecord(); record && record->pid == process.id())
        deleteRecord();
    forgetEngine(process.id());
}

engine::EngineIdentity EngineManager::identityOf(pid_t pid) const
{
    auto found = m_identities.find(pid);
    return found != m_identities.end() ? found->second : EngineIdentity { pid, {}, 0 };
}

void EngineManager::forgetEngine(pid_t pid)
{
    if (m_identities.erase(pid))
        forgetLaunchedEngine(pid);
}

// An engine that ended by itself may leave helpers, or a server it started in the background.
Task<> EngineManager::endWhatIsLeft(EngineIdentity engine)
{
    auto work = [engine, grace = timing.stopGrace] { endEngineProcesses(engine, grace); };
    co_await onBackground(std::move(work));
    forgetEngine(engine.group);
}

Task<> EngineManager::start()
{
    if (std::holds_alternative<Starting>(state.get()))
        co_return;
    if (readyInfo() && healthy.get() != false)
        co_return;
    ++m_generation;
    co_await runIn(m_starts, [this] { return run(); });
}

// Each step ends with its changes to the observed values, the state last, directly before it
// suspends or returns: an observer that stops the supervisor then cancels this sequence at that
// suspension, and nothing of it runs after the stop.
Task<> EngineManager::run()
{
    healthy.set(std::nullopt);
    lookingForEngine.set(true);
    state.set(Starting { lookingMessage });
    if (auto ending = m_ending)
        co_await ending->exited().wait();
    // An app that was killed could not end its engine; what is left of it ends now, before its
    // record could be taken for a running engine.
    if (auto left = takeEnginesOfEndedApps(); !left.empty()) {
        auto ending = [left = std::move(left), grace = timing.stopGrace] { endLeftEngines(left, grace); };
        co_await onBackground(std::move(ending));
    }

    auto found = co_await findRunningEngine();
    lookingForEngine.set(false);
    if (found) {
        if (found->startedBy != agentStarter) {
            if (!m_process || !m_process->isRunning()) {
                ownsProcess.set(false);
                m_process.reset();
                launched.set(std::nullopt);
            }
            healthy.set(true);
            state.set(Ready { *found });
            co_return;
        }
        state.set(Starting { takingOverMessage });
        co_await takeOver(*found);
    }

    auto choice = chooseLaunch();
    if (!choice.launch) {
        fail(choice.message, choice.tried);
        co_return;
    }
    int const port = choosePort();
    std::string const token = makeToken();
    state.set(Starting { startingMessage });

    auto attempt = co_await launchOnce(choice, port, token);
    // The port is only chosen, not held: a listener can take it while the environment is built (the
    // login shell can take seconds). The engine then cannot listen and ends, and gets one more
    // launch on another port.
    if (attempt.outcome == LaunchOutcome::exited && !loopbackListeners(readTcpTables(), port).empty()) {
        if (int const other = choosePort(); other != port) {
            // The first engine's end is no longer the current process's: what it left is ended here.
            m_stops.spawn([this, engine = attempt.engine] { return endWhatIsLeft(engine); });
            attempt = co_await launchOnce(choice, other, token);
        }
    }
    switch (attempt.outcome) {
    case LaunchOutcome::ready:
    case LaunchOutcome::failed:
        co_return;
    case LaunchOutcome::silent:
        beginEnding();
        m_stops.spawn([this] { return endOwnProcess(); });
        ownsProcess.set(false);
        fail(silentMessage, choice.tried);
        co_return;
    case LaunchOutcome::exited:
        ownsProcess.set(false);
        fail(exitedMessage, choice.tried);
        co_return;
    }
}

// One launch on `port`, up to the engine's first health answer (the state becomes ready), a start
// that failed (the state says why), or the end of the wait for that answer, which the caller
// reports. Its process stays the current one throughout.
Task<EngineManager::LaunchAttempt> EngineManager::launchOnce(LaunchChoice choice, int port, std::string token)
{
    auto build = [port, token] { return engineEnvironment(port, token); };
    auto environment = co_await onBackground(std::move(build));
    writeLaunchFile(environment);

    // An own engine that went silent is still running; replacing it must not leave it behind.
    if (ownsProcess.get() && m_process && m_process->isRunning()) {
        beginEnding();
        co_await endOwnProcess();
    }

    auto spawned = launchProcess(*choice.launch, port, environment);
    if (!spawned) {
        fail("Couldn't start " + choice.launch->value + ": " + spawned.error(), choice.tried);
        co_return LaunchAttempt { LaunchOutcome::failed, {} };
    }
    auto mine = *spawned;
    auto started = readProcess(mine->id());
    EngineIdentity const identity { mine->id(), markOf(token), started ? started->startTime : 0 };
    m_identities[mine->id()] = identity;
    noteLaunchedEngine(identity);
    m_process = mine;
    // Its end is watched for as long as the supervisor exists, whatever the start does meanwhile.
    m_exits.spawn([this, mine] { return watchEnd(mine); });
    launched.set(*choice.launch);
    ownsProcess.set(true);

    auto const deadline = std::chrono::steady_clock::now() + timing.startDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        // Only a listener that is this engine's own gets the token.
        auto answer = co_await checkHealth(port, token, timing.probeTimeout, identity);
        if (answer) {
            Info info { port, token, std::nullopt, answer->version, answer->storageMode, std::nullopt };
            if (m_process)
                info.pid = m_process->id();
            writeRecord(info);
            lastHealth.set(*answer);
            healthy.set(true);
            state.set(Ready { info });
            co_return LaunchAttempt { LaunchOutcome::ready, identity };
        }
        if (m_process != mine || !mine->isRunning())
            break;
        co_await sleepFor(timing.healthInterval);
    }
    bool const running = m_process == mine && mine->isRunning();
    co_return LaunchAttempt { running ? LaunchOutcome::silent : LaunchOutcome::exited, identity };
}

Task<> EngineManager::watchEnd(std::shared_ptr<Subprocess> process)
{
    co_await process->exited().wait();
    processDidExit(process->id());
}

Task<std::optional<EngineManager::Info>> EngineManager::findRunningEngine()
{
    auto record = readRecord();
    if (!record)
        co_return std::nullopt;
    if (record->pid && !isLiveProcessID(*record->pid))
        co_return std::nullopt;
    // The record's token goes only to a listener of this user's: the port of a dead engine may
    // have been taken by anyone on this computer.
    auto answer = co_await checkHealth(record->port, record->token, timing.probeTimeout);
    if (!answer || !isLocalStorage(answer->storageMode))
        co_return std::nullopt;
    record->storageMode = answer->storageMode;
    if (answer->version)
        record->version = answer->version;
    co_return record;
}

Task<> EngineManager::takeOver(Info record)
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
    auto const termDeadline = std::chrono::steady_clock::now() + timing.takeOverGrace;
    while (isLiveProcessID(pid) && std::chrono::steady_clock::now() < termDeadline)
        co_await sleepFor(takeOverStep);
    if (isLiveProcessID(pid)) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        auto const killDeadline = std::chrono::steady_clock::now() + timing.takeOverKillWait;
        while (isLiveProcessID(pid) && std::chrono::steady_clock::now() < killDeadline)
            co_await sleepFor(takeOverStep);
    }
    if (auto current = readRecord(); current && current->pid == record.pid)
        deleteRecord();
}

// Moves the app's own engine from running to ending: from here on its end is expected, and a start
// waits for it.
void EngineManager::beginEnding()
{
    if (!m_process)
        return;
    m_ending = std::exchange(m_process, nullptr);
    m_ending->signal(SIGTERM);
}

Task<> EngineManager::endOwnProcess()
{
    auto ending = m_ending;
    if (!ending)
        co_return;
    // The engine and everything it started: SIGTERM, SIGKILL to what still runs after the grace time.
    auto work = [engine = identityOf(ending->id()), grace = timing.stopGrace] { endEngineProcesses(engine, grace); };
    co_await onBackground(std::move(work));
    if (!co_await ending->exited().waitFor(timing.stopGrace)) {
        ending->signal(SIGKILL);
        co_await ending->exited().wait();
    }
    if (auto record = readRecord(); record && record->pid == ending->id())
        deleteRecord();
    forgetEngine(ending->id());
    if (m_ending == ending)
        m_ending.reset();
}

Task<> EngineManager::stop()
{
    ++m_generation;
    m_starts.cancel();
    m_probes.cancel();
    if (ownsProcess.get() && m_process && m_process->isRunning())
        beginEnding();
    ownsProcess.set(false);
    healthy.set(std::nullopt);
    lookingForEngine.set(false);
    state.set(Stopped {});
    if (m_ending)
        co_await runIn(m_stops, [this] { return endOwnProcess(); });
}

void EngineManager::stopNow()
{
    ++m_generation;
    m_starts.cancel();
    m_probes.cancel();
    m_stops.cancel();
    if (ownsProcess.get() && m_process && m_process->isRunning())
        beginEnding();
    if (m_ending && m_ending->isRunning())
        endBlocking(*m_ending, timing.stopGrace);
    else if (m_ending)
        endBlocking(*m_ending, std::chrono::milliseconds(0));
    m_ending.reset();
    ownsProcess.set(false);
    healthy.set(std::nullopt);
    lookingForEngine.set(false);
    state.set(Stopped {});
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
    m_stops.spawn([this, engine = identityOf(static_cast<pid_t>(pid))] { return endWhatIsLeft(engine); });
    if (!ownsProcess.get())
        return;
    ownsProcess.set(false);
    // Only the end of the engine the ready state is about counts as that engine stopping.
    auto const* info = readyInfo();
    if (!info || (info->pid && *info->pid != pid))
        return;
    std::vector<std::string> tried;
    if (launched.get())
        tried.push_back(launched.get()->value);
    if (auto record = readRecord(); record && (!record->pid || *record->pid == pid))
        deleteRecord();
    fail("The local engine stopped unexpectedly (exit " + std::to_string(status) + ").", std::move(tried));
}

Task<> EngineManager::refreshHealth()
{
    co_await runIn(m_probes, [this] { return probeReadyEngine(); });
}

Task<> EngineManager::probeReadyEngine()
{
    auto const* info = readyInfo();
    if (!info) {
        lastHealth.set(std::nullopt);
        co_return;
    }
    Info const probed = *info;
    auto answer = co_await checkHealth(probed.port, probed.token, timing.probeTimeout);
    // A start while the probe was out decides the state now (a stop has cancelled this probe).
    if (!readyInfo() || *readyInfo() != probed)
        co_return;
    if (answer)
        lastHealth.set(*answer);
    healthy.set(answer.has_value());
}

Task<std::optional<nlohmann::json>> EngineManager::getJSON(std::string path)
{
    auto const* info = readyInfo();
    if (!info)
        co_return std::nullopt;
    co_return co_await requestJSON(info->port, std::move(path), info->token);
}

std::string EngineManager::logTail(int lines) const
{
    auto file = logFilePath();
    // The log's own end, reaching back into its older part when the log was just moved aside.
    auto read = readLogTail(file, logTailBytes);
    if (!read)
        return "(no log yet at " + file.string() + ")";
    std::string const& bytes = *read;

    std::string text = decodeUTF8(bytes);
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

Result<std::shared_ptr<Subprocess>> EngineManager::launchProcess(Launch const& launch, int port, Environment const& environment)
{
    // The folder holds the token: others may neither read it nor plant links in it. The engine
    // does not start in a folder that stays open to them.
    if (auto made = ensurePrivateFolder(engine::dataDirectory()); !made)
        return Error { made.error() };
    auto log = EngineLog::open(engine::logFilePath());
    if (!log)
        return Error { log.error() };
    // The banner is a courtesy to whoever reads the log; a log that cannot take it shows that in
    // the pump's own writes.
    (void)(*log)->append("\n--- Vantrel Studio starting " + launch.value + " on port " + std::to_string(port) + " at " + bannerTime() + " ---\n");
    // The engine writes into a pipe and the app carries that into the log, so that the log's size
    // limit holds however much the engine prints.
    auto pump = LogPump::start(std::move(*log));
    if (!pump)
        return Error { pump.error() };
    std::shared_ptr<LogPump> carrier = std::move(*pump);

    engine::deleteRecord();

    Subprocess::Command command;
    command.ownSession = true;
    // The engine never outlives the app, even one that is killed; what the engine started is
    // ended by the app, or by its next start when the app could not.
    command.parentDeathSignal = SIGKILL;
    command.environment = environment;
    command.output = carrier->input();
    if (launch.kind == Launch::Kind::binary) {
        command.executable = launch.value;
        command.arguments = { "--host", engine::loopbackHost, "--port", std::to_string(port) };
    } else {
        auto filled = replacingAll(replacingAll(launch.value, "{port}", std::to_string(port)), "{host}", engine::loopbackHost);
        // exec lets the login shell become the command, so the process watched is the engine.
        command.executable = Shell::loginShell();
        command.arguments = { "-lc", "exec " + filled };
        if (auto folder = Preferences::shared().string(PreferenceKey::engineDevDirectory); folder && !folder->empty()) {
            command.workingDirectory = engine::expandTilde(*folder);
            command.workingDirectoryFailure = "Vantrel Studio couldn't enter the dev command's folder " + command.workingDirectory->string();
        }
    }

    // The exit watch keeps the pump until the engine has been reaped; the supervisor awaits the
    // end itself.
    auto process = Subprocess::spawn(command, [carrier](pid_t) { });
    carrier->closeInput();
    return process;
}

} // namespace vantrel
