#pragma once

#include "core/engine/EngineTree.h"
#include "core/runtime/Task.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::engine {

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

// The engine's health answer on 127.0.0.1:port, or nothing (no answer within the time limit, or
// any status but 200). The token is sent only when the connection made leads to a listener of this
// user's and, with `ownEngine`, to that engine's own socket; otherwise the answer is nothing too.
// With `ownEngine`, a refused connection is tried again within the time limit while that engine
// runs: it was launched and will listen.
Task<std::optional<Health>> checkHealth(int port, std::string token,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(1500), std::optional<EngineIdentity> ownEngine = std::nullopt);
// The fields of a 200 answer's body; a body that is not a JSON object gives an empty answer.
Health decodeHealth(std::string_view body);

// An authorised GET of `path` on the engine at `port`: the JSON object or array of a 200 answer,
// else nothing.
Task<std::optional<nlohmann::json>> requestJSON(int port, std::string path, std::string token);

} // namespace vantrel::engine
