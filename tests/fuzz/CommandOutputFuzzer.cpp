// What a command prints, whatever it is: kept within its limit from either end, and decoded to valid UTF-8 that
// decodes to itself again.
#include "core/runtime/CommandOutput.h"
#include "core/runtime/Text.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// UTF-8 as the Unicode standard has it, where U+0000 is a character like any other (GLib's check
// refuses it).
bool isUTF8(std::string_view bytes)
{
    std::string copy(bytes);
    for (char& c : copy) {
        if (c == '\0')
            c = ' ';
    }
    return g_utf8_validate(copy.data(), static_cast<gssize>(copy.size()), nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks a limit and how the rest arrives in pieces.
    size_t const limit = data[0] * 7u;
    std::string_view bytes(reinterpret_cast<char const*>(data + 1), size - 1);
    size_t piece = 1 + data[0] % 13;
    // Kept from the start, the first `limit` bytes; from the end, the last.
    for (auto keep : { vantrel::CommandOutput::Keep::start, vantrel::CommandOutput::Keep::end }) {
        vantrel::CommandOutput output(limit, keep);
        for (size_t at = 0; at < bytes.size(); at += piece)
            output.append(bytes.substr(at, piece));
        size_t kept = std::min(limit, bytes.size());
        auto expected = keep == vantrel::CommandOutput::Keep::start ? bytes.substr(0, kept) : bytes.substr(bytes.size() - kept);
        if (output.bytes() != expected)
            std::abort();
        if (output.truncated() != (bytes.size() > limit))
            std::abort();
    }

    auto text = vantrel::decodeUTF8(bytes);
    if (!isUTF8(text))
        std::abort();
    if (vantrel::decodeUTF8(text) != text)
        std::abort();
    if (isUTF8(bytes) && text != bytes)
        std::abort();
    return 0;
}
