#pragma once

#include "files.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string token;
    std::vector<std::string> allowedOrigins;
    // Where the one line per request goes: standard output normally, standard error when
    // standard output carries another protocol.
    FILE* log = stdout;
    std::string version;
};

class EngineServer {
public:
    explicit EngineServer(ServerOptions options);
    ~EngineServer();
    EngineServer(const EngineServer&) = delete;
    EngineServer& operator=(const EngineServer&) = delete;

    // Binds the listening socket and answers requests on a thread of its own; gives the port.
    // A request must arrive whole within 2 seconds; idle and slow clients cost a buffer each,
    // never a thread, so they cannot keep the app's requests from being answered.
    Result<int> start();

    // Stops listening and closes every connection. Answers whether everything has wound down;
    // when not, the caller should end the process at once instead of waiting for a client.
    [[nodiscard]] bool stop();

    void log(std::string_view line) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A host the engine may listen on: IPv4 loopback addresses, "::1" and "localhost".
bool isLoopbackHost(const std::string& host);

// Both the Linux and the macOS forms of the allowed-origins list are accepted: origins separated
// by commas and/or white space.
std::vector<std::string> parseOrigins(std::string_view list);

bool tokensEqual(std::string_view given, std::string_view expected);

// Blocks the signals that end the engine in every thread and gives a descriptor that becomes
// readable when one arrives. Must run before any thread is started.
int blockTerminationSignals();

// Reads the arrived signal from that descriptor and gives its name.
std::string takeTerminationSignal(int fd);

}
