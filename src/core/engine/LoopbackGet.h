#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::engine {

// An HTTP answer: its status and its body.
struct LoopbackAnswer {
    int status = 0;
    std::string body;
    bool operator==(LoopbackAnswer const&) const = default;
};

// Where the bytes read so far stand as an HTTP/1.x response: whole (with `answer` set), not yet
// whole, or never a response this client takes (a bad status line or framing, headers over 64 KiB,
// a body over `largest`, more than four times that with its chunks' framing).
enum class Framing { whole, partial, refused };

// The body is framed by its Content-Length, by chunks, or by the end of the connection (`ended`).
Framing frameResponse(std::string_view bytes, bool ended, std::size_t largest, LoopbackAnswer& answer);

// One GET of `path` on 127.0.0.1:port with the bearer token, over a plain socket and without the
// HTTP library: the engine's health probe runs on every launch and must not wait for that library
// to load. `admit` is asked once the connection is made and before anything is sent; when it says
// no, nothing is sent. A refused connection is tried again every few milliseconds, within
// `timeout`, while `expectListener` is given and says a listener is still to come. Nothing comes
// back on no connection, a refusal, a response that is not whole within `timeout`, or when the
// background pool begins to drain.
std::optional<LoopbackAnswer> loopbackGet(int port, std::string const& path, std::string const& token,
    std::chrono::milliseconds timeout, std::size_t largest, std::function<bool()> const& admit,
    std::function<bool()> const& expectListener = {});

} // namespace vantrel::engine
