#pragma once

#include "core/engine/EngineManager.h"

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testing {

enum class Listen { no, yes };
enum class SharePort { no, yes };

sockaddr_in loopbackAddress(int port);

// A TCP socket bound to 127.0.0.1:port (0: a port the system picks), listening if asked; -1 when
// the port cannot be had. SharePort::yes sets SO_REUSEPORT, which lets such sockets share a port,
// and SO_REUSEADDR, so that connections an earlier engine left waiting out their close on the port
// do not keep a holder off it.
int loopbackSocket(int port, Listen listen, SharePort share = SharePort::no);
int localPort(int socket);

// Holds the engine's usual port for the rest of this process's run (holders share it), which sends
// the engine launches of this process and its children to ports the system hands out.
void holdPreferredEnginePort();

// Keeps the engine launches of this process, and of the children it starts from now on, from meeting
// another test's engine on the usual port: a loopback network of the process's own where the system
// allows it, else holdPreferredEnginePort(). Call it once, early, on the thread that starts the
// children. True when the network is private.
bool isolateEngineLaunches();

// A port nobody listens on right now.
int unusedPort();

// A health probe from the test's side, run on the main loop.
std::optional<EngineManager::Health> probe(int port, std::string const& token);

// An engine started by someone other than the app (an earlier run, an AI agent): this process's
// child, in a session of its own, with the process's environment and its output discarded, reaped
// as soon as it ends so that it never lingers as a zombie that a liveness check would still count.
class ExternalEngine {
public:
    // An engine listening on `port` with `token`.
    ExternalEngine(std::filesystem::path const& program, int port, std::string token,
        std::map<std::string, std::string> const& variables = {});
    // The engine's agent command, which runs while its input stays open and records itself in
    // engine.json.
    static std::unique_ptr<ExternalEngine> agent(std::filesystem::path const& command);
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
