#pragma once

#include "core/runtime/Observable.h"
#include "core/runtime/Task.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantrel {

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

    Task<> start();
    void stop();
    Task<> refreshHealth();
    std::string logTail(int lines) const;
};

} // namespace vantrel
