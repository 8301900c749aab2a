/*
 * Reads bytes from the kernel with getrandom and turns them into hexadecimal text.
 */
#include "core/runtime/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace vantrel {

std::string hexEncode(std::span<unsigned char const> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // High half first: the byte 0xaf becomes "a", then "f".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::optional<std::string> kernelRandomHex(std::size_t count)
{
    std::vector<unsigned char> bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        // May deliver fewer bytes than asked for, so each round requests only the remainder,
        // placed behind what is already filled.
        ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        filled += static_cast<std::size_t>(got);
    }
    return hexEncode(bytes);
}

} // namespace vantrel
