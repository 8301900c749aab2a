#pragma once

namespace vantrel {

// Gives the heap's free pages back to the system. The allocator keeps what the program has freed
// for its own later use, so after a burst of work that is over (the start-up, say) the resident
// size still counts it. Walks the heap: call it when the main loop has nothing else to do.
void returnFreedMemory();

} // namespace vantrel
