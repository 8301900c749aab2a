#pragma once

#include "files.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

using namespace std::chrono_literals;

// How long and how large a client may be. A request must arrive whole within `requestDeadline` of
// the connection opening (or of the previous answer on a kept connection), so a client that sends
// its headers a byte at a time, or sends nothing, loses its connection instead of holding it.
struct ConnectionLimits {
    std::chrono::milliseconds requestDeadline = 2s;
    std::chrono::milliseconds writeDeadline = 5s;
    std::size_t largestHead = 16 * 1024;
    std::size_t largestBody = 1 << 20;
    std::size_t maxConnections = 1024;
};

// Where one request ends in what a client has sent so far: its length once the head and the body
// its Content-Length announces are in, nothing while more is needed, or a refusal (the status and
// the reason for the log).
struct Framing {
    enum class Kind { incomplete, complete, refused };
    Kind kind = Kind::incomplete;
    std::size_t length = 0;
    int status = 0;
    std::string reason;
};
Framing frameRequest(std::string_view received, const ConnectionLimits& limits);

// The answer to one complete request: the bytes to send, and whether the connection ends after them.
struct Reply {
    std::string bytes;
    bool close = false;
};

// The connection's socket (for its addresses), its request (head and body), and whether the loop
// ends the connection after this answer anyway.
using RequestHandler = std::function<Reply(int socket, std::string_view request, bool lastOnConnection)>;
using RefusalLogger = std::function<void(int status, const std::string& reason)>;

// Serves connections on one thread with one event loop: a connection costs a buffer, never a thread,
// so idle or slow clients cannot crowd out the app's requests. The handler runs on that thread and
// must not block.
class ConnectionLoop {
public:
    ConnectionLoop(ConnectionLimits limits, RequestHandler handler, RefusalLogger refused);
    ~ConnectionLoop();
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    // Binds a loopback host ("127.0.0.1", "::1") and port (0 for any free one) and gives the port.
    Result<int> bind(const std::string& host, int port);
    // Serves on a thread of its own until stop().
    void start();
    // Closes the listening socket and every connection; returns once the loop has ended.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
