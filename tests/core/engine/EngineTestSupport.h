#pragma once

#include "core/engine/EngineManager.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace vantrel::testing {

// The stand-in engine of these tests, driven by FAKE_ENGINE_* variables.
std::filesystem::path fakeEngine();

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
    ExternalEngine(std::filesystem::path const& program, int port, std::string token,
        std::map<std::string, std::string> const& variables = {});
    ~ExternalEngine();
    ExternalEngine(ExternalEngine const&) = delete;
    ExternalEngine& operator=(ExternalEngine const&) = delete;

    pid_t pid() const { return m_pid; }
    int port() const { return m_port; }
    std::string const& token() const { return m_token; }
    bool waitUntilAnswering(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool hasEnded() const;

private:
    pid_t m_pid = -1;
    int m_port;
    std::string m_token;
    std::thread m_reaper;
    std::shared_ptr<std::atomic<bool>> m_ended;
};

} // namespace vantrel::testing
