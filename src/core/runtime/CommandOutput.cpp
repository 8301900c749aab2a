/*
 * Fills a bounded buffer chunk by chunk, keeping either the first or the last bytes; in end mode
 * it may run over the limit between appends, and bytes() trims that excess before handing the
 * buffer out.
 */
#include "core/runtime/CommandOutput.h"

namespace vantrel {

void CommandOutput::append(std::string_view bytes)
{
    if (m_keep == Keep::start) {
        std::size_t room = m_limit > m_bytes.size() ? m_limit - m_bytes.size() : 0;
        if (bytes.size() > room) {
            m_truncated = true;
            bytes = bytes.substr(0, room);
        }
        m_bytes.append(bytes);
        return;
    }
    if (bytes.size() >= m_limit) {
        // With a limit of 4, a 4-byte chunk into an empty buffer loses nothing, while the same
        // chunk after 1 held byte displaces it.
        m_truncated = m_truncated || bytes.size() > m_limit || !m_bytes.empty();
        m_bytes.assign(bytes.substr(bytes.size() - m_limit));
        return;
    }
    m_bytes.append(bytes);
    // Trimmed only once twice the limit has gathered, so each byte is moved at most once.
    if (m_bytes.size() >= 2 * m_limit) {
        m_bytes.erase(0, m_bytes.size() - m_limit);
        m_truncated = true;
    }
}

std::string const& CommandOutput::bytes()
{
    if (m_bytes.size() > m_limit) {
        m_bytes.erase(0, m_bytes.size() - m_limit);
        m_truncated = true;
    }
    return m_bytes;
}

} // namespace vantrel
