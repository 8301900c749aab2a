#pragma once

#include <functional>

namespace vantrel {

// Runs `function` on the main loop (the default GLib main context), from any thread. The function
// runs once, in order with other dispatched functions; it is dropped unrun only if the loop never
// runs again.
void dispatch(std::function<void()> function);

// True on the thread that owns the default main context (the thread that runs the main loop).
bool isMainThread();

// Marks the calling thread as the main thread. The GTK application does this implicitly by owning
// the default context; programs without one (tests, benchmarks, the doctor) call it first.
void adoptMainThread();

} // namespace vantrel
