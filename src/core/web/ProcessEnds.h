#pragma once

#include <chrono>
#include <deque>

namespace vantrel {

// Counts the ends of a page's web process. Reloading after an end is right, but a page that ends
// its process at every load would be reloaded for ever: at the third end within a minute (after
// two reloads) the page is given up instead, until someone asks for it again.
class ProcessEnds {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int limit = 3;
    static constexpr std::chrono::seconds window { 60 };

    // Records an end at `now`; true when the page should be reloaded, false when it is given up.
    bool reloadAfterEnd(Clock::time_point now = Clock::now());

    // Starts the count afresh (the person asked for the page again).
    void reset() { m_ends.clear(); }

private:
    std::deque<Clock::time_point> m_ends;
};

} // namespace vantrel
