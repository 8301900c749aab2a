#pragma once

namespace vantrel {

// Sets up the HTTP client library once, on the main thread, before any thread can use it: its
// global set-up is not safe to race with other threads or with the clean-up at exit.
void initialiseHttp();

} // namespace vantrel
