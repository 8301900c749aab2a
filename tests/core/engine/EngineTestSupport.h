#pragma once

#include "core/engine/EngineManager.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testing {

// Records and answers with the fields not given left empty.
EngineManager::Info record(int port, std::string token, std::optional<std::int64_t> pid = {},
    std::optional<std::string> version = {}, std::optional<std::string> storageMode = {},
    std::optional<std::string> startedBy = {});
EngineManager::Health health(std::optional<std::string> storageMode = {}, std::optional<std::string> version = {},
    std::optional<std::string> llmBackend = {}, std::optional<std::string> llmActive = {},
    std::optional<std::string> llmKind = {}, std::optional<std::string> llmProvider = {},
    std::optional<std::string> llmReason = {});

// True when this test process has a loopback network of its own, where port 41787 is free unless
// the test takes it; otherwise the process holds 41787 for its whole run.
bool hasPrivateLoopback();

// The engine the app bundles, and its agent command beside it.
std::filesystem::path referenceEngine();
std::filesystem::path agentCommand();

// The stand-in engine of these tests, driven by FAKE_ENGINE_* variables.
std::filesystem::path fakeEngine();

// Starts start() and lets it run on; `finished` becomes true when it ends.
void startInBackground(EngineManager& manager, bool& finished);

// Runs start() to its end on the main loop.
void runStart(EngineManager& manager, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A port nobody listens on right now.
int unusedPort();

// A health probe from the test's side.
std::optional<EngineManager::Health> probe(int port, std::string const& token);

// An engine started by someone other than the app (an earlier run, an AI agent): the test's own
// child, in a session of its own, reaped as soon as it ends so that it never lingers as a zombie
// that a liveness check would still see.
class ExternalEngine {
public:
    // An engine listening on `port` with `token`.
    ExternalEngine(std::filesystem::path const& program, int port, std::string token,
        std::map<std::string, std::string> const& variables = {});
    // The agent command, which runs while its input stays open and records itself in engine.json.
    static std::unique_ptr<ExternalEngine> agent();
    ~ExternalEngine();
    ExternalEngine(ExternalEngine const&) = delete;
    ExternalEngine& operator=(ExternalEngine const&) = delete;

    pid_t pid() const { return m_pid; }
    int port() const { return m_port; }
    std::string const& token() const { return m_token; }
    bool waitUntilListening(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool waitUntilAnswering(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool hasEnded() const;

private:
    ExternalEngine(std::filesystem::path const& program, std::vector<std::string> const& arguments,
        std::map<std::string, std::string> const& variables, int port, std::string token, bool holdInput);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_port;
    std::string m_token;
    std::thread m_reaper;
    std::shared_ptr<std::atomic<bool>> m_ended;
};

} // namespace vantrel::testing
