#pragma once

#include "core/runtime/Observable.h"
#include "core/runtime/Result.h"
#include "core/runtime/Task.h"

#include <nlohmann/json_fwd.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel {

class EngineProcess;

// Keeps the local engine running while the app is in local mode and tells the views what it is
// doing. Main thread only.
class EngineManager {
public:
    // The launch record (engine.json).
    struct Info {
        int port = 0;
        std::string token;
        std::optional<std::int64_t> pid;
        std::optional<std::string> version;
        std::optional<std::string> storageMode;
        std::optional<std::string> startedBy;
        bool operator==(Info const&) const = default;
    };

    // The engine's health answer.
    struct Health {
        std::optional<std::string> storageMode;
        std::optional<std::string> version;
        std::optional<std::string> llmBackend;
        std::optional<std::string> llmActive;
        std::optional<std::string> llmKind;
        std::optional<std::string> llmProvider;
        std::optional<std::string> llmReason;
        bool operator==(Health const&) const = default;
    };

    // How the app's own engine is launched: a program, or the developer's command.
    struct Launch {
        enum class Kind { binary, devCommand };
        Kind kind = Kind::binary;
        std::string value; // the program path, or the raw dev command
        bool operator==(Launch const&) const = default;
    };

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

    // The engine process's complete environment, by variable name.
    using Environment = std::map<std::string, std::string>;

    // What chooseLaunch found: a launch and what was tried, or, without a launch, the reason.
    struct LaunchChoice {
        std::optional<Launch> launch;
        std::vector<std::string> tried;
        std::string message; // set only when there is no launch
    };

    static constexpr int preferredPort = 41787;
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

    // The ready state's record, if the state is ready.
    Info const* readyInfo() const { return std::get_if<Ready>(&state.get()) ? &std::get<Ready>(state.get()).info : nullptr; }

    // Adopts a running engine, takes over one an AI agent started, or launches the app's own, and
    // returns when that attempt is over (ready or failed). Does nothing while starting, or while
    // ready and not known to be silent.
    Task<> start();
    // Ends the app's own engine (SIGTERM, SIGKILL after 2 seconds) and leaves an adopted one
    // running; the state becomes stopped. Blocks for up to about 2 seconds.
    void stop();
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

    // Where things are and how a launch is made up.
    static std::filesystem::path dataDirectory(); // $VANTREL_HOME, else $XDG_DATA_HOME/vantrel-studio
    static std::filesystem::path logFileURL(); // logs/vantrel-studio-api.log in the data folder
    static std::filesystem::path recordFile(); // engine.json in the data folder
    static std::filesystem::path launchFile(); // engine-launch.json in the data folder
    // The engine program's possible places, in order, without duplicates.
    static std::vector<std::string> candidatePaths();
    static LaunchChoice chooseLaunch();
    // 41787 when it is free, else a port the system reports free.
    static int choosePort();
    // 64 lowercase hexadecimal digits from the kernel's random source.
    static std::string makeToken();
    // The engine's environment. Blocks (login shell, keyring): call it on a background thread.
    static Environment engineEnvironment(int port, std::string const& token);
    // Writes the banner to the log, removes the launch record, and starts the engine with its
    // output in the log and its exit watched on the main loop.
    Result<std::shared_ptr<EngineProcess>> launchProcess(Launch const& launch, int port, Environment const& environment);

    // The launch record and the launch file. Failures to write or delete are ignored; a record that
    // cannot be read or decoded is no record.
    static std::optional<Info> decodeRecord(std::string_view text);
    static std::string encodeRecord(Info const& info);
    static std::optional<Info> readRecord();
    static void writeRecord(Info const& info);
    static void deleteRecord();
    static void writeLaunchFile(Environment const& environment);

    // The engine's health answer on 127.0.0.1:port, or nothing (no answer within 1.5 seconds, or
    // any status but 200).
    static Task<std::optional<Health>> checkHealth(int port, std::string token);
    // The fields of a 200 answer's body; a body that is not a JSON object gives an empty answer.
    static Health decodeHealth(std::string_view body);

private:
    // Lets suspended sequences tell whether the supervisor they belong to still exists.
    using Anchor = std::shared_ptr<EngineManager*>;
    static bool superseded(std::weak_ptr<EngineManager*> const& anchor, std::uint64_t generation);

    Task<std::optional<Info>> findRunningEngine(std::weak_ptr<EngineManager*> anchor, std::uint64_t generation);
    Task<> takeOver(Info record, std::weak_ptr<EngineManager*> anchor, std::uint64_t generation);
    void fail(std::string message, std::vector<std::string> tried);
    void endOwnProcess();

    std::shared_ptr<EngineProcess> m_process;
    bool m_stopping = false;
    // Every start and stop takes a new generation; a suspended start that finds another one has
    // been superseded and touches nothing.
    std::uint64_t m_generation = 0;
    Anchor m_anchor;
};

} // namespace vantrel
