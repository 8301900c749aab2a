#pragma once

#include <chrono>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace vantrel::testing {

// A keyring that takes its time: it owns the Secret Service's name on the bus at `address` and
// answers every call with an error, `delay` after it came. It runs on a thread of its own, so it
// answers whatever the test's main loop does.
class SlowSecretService {
public:
    SlowSecretService(std::string address, std::chrono::milliseconds delay);
    ~SlowSecretService();
    SlowSecretService(SlowSecretService const&) = delete;
    SlowSecretService& operator=(SlowSecretService const&) = delete;

    // False when the name could not be owned.
    bool ready() const { return m_ready; }

private:
    std::chrono::milliseconds m_delay;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    bool m_ready = false;
    std::thread m_thread;
};

} // namespace vantrel::testing
