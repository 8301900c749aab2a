#pragma once

#include <chrono>

namespace vantrel::engine {

// The supervisor's time limits. Tests shorten them; the app keeps these.
struct Timing {
    std::chrono::milliseconds startDeadline { 45000 }; // for the first health answer after launch
    std::chrono::milliseconds healthInterval { 300 }; // between health probes while starting
    std::chrono::milliseconds probeTimeout { 1500 }; // for one health probe
    std::chrono::milliseconds stopGrace { 2000 }; // between SIGTERM and SIGKILL
    std::chrono::milliseconds takeOverGrace { 3000 }; // for an agent's engine to end on SIGTERM
    std::chrono::milliseconds takeOverKillWait { 2000 }; // for it to end after SIGKILL
};

} // namespace vantrel::engine
