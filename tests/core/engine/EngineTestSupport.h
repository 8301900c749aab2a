#pragma once

#include "core/engine/EngineManager.h"
#include "support/Engines.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::testing {

// Records and answers with the fields not given left empty.
EngineManager::Info record(int port, std::string token, std::optional<std::int64_t> pid = {},
    std::optional<std::string> version = {}, std::optional<std::string> storageMode = {},
    std::optional<std::string> startedBy = {});
EngineManager::Health health(std::optional<std::string> storageMode = {}, std::optional<std::string> version = {},
    std::optional<std::string> llmBackend = {}, std::optional<std::string> llmActive = {},
    std::optional<std::string> llmKind = {}, std::optional<std::string> llmProvider = {},
    std::optional<std::string> llmReason = {});

// The permission bits of a file or folder.
mode_t modeOf(std::filesystem::path const& path);

// True when this test process has a loopback network of its own, where port 41787 is free unless
// the test takes it; otherwise the process holds 41787 for its whole run.
bool hasPrivateLoopback();

// The engine the app bundles, and its agent command beside it.
std::filesystem::path referenceEngine();
std::filesystem::path agentCommand();

// The stand-in engine of these tests, driven by FAKE_ENGINE_* variables.
std::filesystem::path fakeEngine();

inline constexpr uid_t nobodysUid = 65534;

// A listener on 127.0.0.1:port run as another user (a child that takes that user's id, which takes
// root), answering every request with 200 and {}, and passing on what it was sent, until it goes.
class ForeignListener {
public:
    ForeignListener(int port, uid_t uid);
    ~ForeignListener();
    ForeignListener(ForeignListener const&) = delete;
    ForeignListener& operator=(ForeignListener const&) = delete;

    bool listening() const { return m_listening; }
    // What it was sent so far.
    std::string received() const;

private:
    pid_t m_pid = -1;
    int m_told = -1;
    bool m_listening = false;
};

// Starts start() and lets it run on; `finished` becomes true when it ends.
void startInBackground(EngineManager& manager, bool& finished);

// Runs start() to its end on the main loop.
void runStart(EngineManager& manager, std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace vantrel::testing
