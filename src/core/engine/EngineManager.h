#pragma once

#include "core/engine/EngineEnvironment.h"
#include "core/engine/EngineHealth.h"
#include "core/engine/EngineRecord.h"
#include "core/engine/EngineTiming.h"
#include "core/engine/LaunchPlan.h"
#include "core/runtime/Async.h"
#include "core/runtime/Observable.h"
#include "core/runtime/Result.h"
#include "core/runtime/TaskScope.h"

#include <nlohmann/json_fwd.hpp>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel {

class Subprocess;

// Keeps the local engine running while the app is in local mode and tells the views what it is
// doing. Main thread only. Every sequence it runs (start, stop, health refreshes) belongs to it and
// ends with it.
class EngineManager {
public:
    using Info = engine::Info;
    using Health = engine::Health;
    using Launch = engine::Launch;
    using LaunchChoice = engine::LaunchChoice;
    using Environment = engine::Environment;

    struct Starting {
        std::string message;
        bool operator==(Starting const&) const = default;
    };
    struct Ready {
        Info info;
        bool operator==(Ready const&) const = default;
    };
    struct Failed {
        std::string message;
        std::vector<std::string> tried;
        std::string logTail;
        bool operator==(Failed const&) const = default;
    };
    struct Stopped {
        bool operator==(Stopped const&) const = default;
    };
    using State = std::variant<Starting, Ready, Failed, Stopped>;

    static constexpr int preferredPort = engine::preferredPort;
    static constexpr int failureLogLines = 30;
    static constexpr std::string_view agentStarter = "vantrel-mcp";

    EngineManager();
    ~EngineManager();
    EngineManager(EngineManager const&) = delete;
    EngineManager& operator=(EngineManager const&) = delete;

    Observable<State> state { Stopped {} };
    Observable<std::optional<bool>> healthy;
    Observable<bool> ownsProcess { false };
    Observable<std::optional<Launch>> launched;
    Observable<std::optional<Health>> lastHealth;
    // True while a start looks for a running engine to adopt (its launch record, that engine's
    // health answer); false once it has adopted one or goes on to launch its own.
    Observable<bool> lookingForEngine { false };

    engine::Timing timing;

    // The ready state's record, if the state is ready.
    Info const* readyInfo() const { return std::get_if<Ready>(&state.get()) ? &std::get<Ready>(state.get()).info : nullptr; }

    // Adopts a running engine, takes over one an AI agent started, or launches the app's own, and
    // returns when that attempt is over (ready or failed, or superseded by a stop). Does nothing
    // while starting, or while ready and not known to be silent. A start asked for while a stop is
    // ending the app's engine waits for that stop, and the state says "starting" meanwhile. The
    // attempt belongs to the supervisor: a caller that goes away stops waiting, not the attempt.
    Task<> start();
    // Ends the app's own engine (SIGTERM, SIGKILL after the grace time) and leaves an adopted one
    // running; the state becomes stopped at once, and the task ends when the engine has. Cancels a
    // start under way. Never blocks.
    Task<> stop();
    // The same, waiting on this thread: for the app's shutdown only, when no main loop runs again.
    void stopNow();
    // Asks a ready engine for its health again.
    Task<> refreshHealth();
    // The last `lines` lines of the engine log.
    std::string logTail(int lines) const;

    // An authorised GET of `path` (beginning with "/") on the ready engine: the JSON object or array
    // of a 200 answer, else nothing. Sends nothing unless the state is ready.
    Task<std::optional<nlohmann::json>> getJSON(std::string path);

    // Called on the main thread when a process the app launched has ended; only the current
    // process's id counts.
    void processDidExit(std::int64_t pid);

    // Writes the banner to the log, removes the launch record, and starts the engine with its
    // output in the log and its exit watched on the main loop.
    Result<std::shared_ptr<Subprocess>> launchProcess(Launch const& launch, int port, Environment const& environment);

    // The number of the current start: every start and stop takes a new one.
    std::uint64_t generation() const { return m_generation; }

private:
    enum class LaunchOutcome { ready, failed, silent, exited };
    struct LaunchAttempt {
        LaunchOutcome outcome;
        engine::EngineIdentity engine;
    };

    Task<> run();
    Task<LaunchAttempt> launchOnce(LaunchChoice choice, int port, std::string token);
    Task<> watchEnd(std::shared_ptr<Subprocess> process);
    Task<std::optional<Info>> findRunningEngine();
    Task<> takeOver(Info record);
    Task<> probeReadyEngine();
    void beginEnding();
    Task<> endOwnProcess();
    void endBlocking(Subprocess& process, std::chrono::milliseconds grace);
    // What an engine the app launched consists of, by the engine's process id.
    engine::EngineIdentity identityOf(pid_t pid) const;
    void forgetEngine(pid_t pid);
    Task<> endWhatIsLeft(engine::EngineIdentity engine);
    void fail(std::string message, std::vector<std::string> tried);

    std::shared_ptr<Subprocess> m_process;
    // The app's own engine while it is being ended; a start waits for it.
    std::shared_ptr<Subprocess> m_ending;
    std::map<pid_t, engine::EngineIdentity> m_identities;
    std::uint64_t m_generation = 0;
    TaskScope m_starts;
    TaskScope m_probes;
    TaskScope m_stops;
    // One watch per launched engine, waiting for its end.
    TaskScope m_exits;
};

} // namespace vantrel
