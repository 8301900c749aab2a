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

    // Which end is kept: the start for a tool's version or status, the end for a command whose
    // answer is its last line and whose error is its last words.
    enum class Keep { start, end };

    explicit CommandOutput(std::size_t limit = largest, Keep keep = Keep::start)
        : m_limit(limit)
        , m_keep(keep)
    {
    }

    void append(std::string_view bytes);
    std::string const& bytes();
    // Whether anything was dropped.
    bool truncated() const { return m_truncated || m_bytes.size() > m_limit; }

private:
    std::size_t m_limit;
    Keep m_keep;
    std::string m_bytes;
    bool m_truncated = false;
};

} // namespace vantrel
