/*
 * Keeps the recent end times oldest first, so that expired ones drop off the front.
 */
#include "core/web/ProcessEnds.h"

namespace vantrel {

bool ProcessEnds::reloadAfterEnd(Clock::time_point now)
{
    while (!m_ends.empty() && now - m_ends.front() >= window)
        m_ends.pop_front();
    m_ends.push_back(now);
    return static_cast<int>(m_ends.size()) < limit;
}

} // namespace vantrel
