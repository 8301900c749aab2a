// The health probe's reading of whatever a listener sends: no crash, a body within the limit, and
// a response once whole stays the same whole response whatever follows it or when the connection
// then ends. The first byte says whether the connection has ended.
#include "core/engine/LoopbackGet.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    using namespace vantrel::engine;
    if (size == 0)
        return 0;
    bool const ended = data[0] & 1;
    std::string const bytes(reinterpret_cast<char const*>(data + 1), size - 1);
    constexpr size_t largest = 4096;
    LoopbackAnswer answer;
    if (frameResponse(bytes, ended, largest, answer) != Framing::whole)
        return 0;
    if (answer.body.size() > largest || answer.status < 100 || answer.status > 999)
        std::abort();
    if (!ended) {
        LoopbackAnswer longer, closed;
        if (frameResponse(bytes + "trailing", false, largest, longer) != Framing::whole || !(longer == answer))
            std::abort();
        if (frameResponse(bytes, true, largest, closed) != Framing::whole || !(closed == answer))
            std::abort();
    }
    return 0;
}
