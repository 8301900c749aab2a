#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// What a command printed, kept up to a fixed size; the rest is still read but dropped, so a tool
// that never stops printing costs a bounded amount of memory.
class CommandOutput {
public:
    static constexpr std::size_t largest = 1024 * 1024;

    explicit CommandOutput(std::size_t limit = largest)
        : m_limit(limit)
    {
    }

    void append(std::string_view bytes);
    std::string const& bytes() const { return m_bytes; }
    // Whether anything was dropped.
    bool truncated() const { return m_truncated; }

private:
    std::size_t m_limit;
    std::string m_bytes;
    bool m_truncated = false;
};

// The bytes as UTF-8 text: each maximal ill-formed subsequence becomes one U+FFFD.
std::string decodeUTF8(std::string_view bytes);

} // namespace vantrel
