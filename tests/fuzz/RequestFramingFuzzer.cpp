// The reference engine's framing of what a client sends: a complete request never reaches past what
// was received, and framing a longer stream that starts the same way finds the same request.
#include "connections.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view received(reinterpret_cast<char const*>(data), size);
    engine::ConnectionLimits limits;
    limits.largestHead = 512;
    limits.largestBody = 1024;
    auto framing = engine::frameRequest(received, limits);
    if (framing.kind == engine::Framing::Kind::complete) {
        if (framing.length == 0 || framing.length > received.size())
            std::abort();
        std::string longer(received);
        longer += "GET / HTTP/1.1\r\n\r\n";
        auto again = engine::frameRequest(longer, limits);
        if (again.kind != engine::Framing::Kind::complete || again.length != framing.length)
            std::abort();
    }
    if (framing.kind == engine::Framing::Kind::refused && framing.status != 400 && framing.status != 411
        && framing.status != 413 && framing.status != 431)
        std::abort();
    return 0;
}
