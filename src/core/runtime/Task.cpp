#include "core/runtime/Task.h"

#include "core/runtime/Log.h"

#include <glib.h>

#include <string>
#include <thread>

namespace vantrel {

namespace detail {

void reportUnobservedException(std::exception_ptr const& error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (std::exception const& exception) {
        log::warning(std::string("A background task ended with an error: ") + exception.what());
    } catch (...) {
        log::warning("A background task ended with an unknown error");
    }
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(duration.count()),
        [](gpointer data) -> gboolean {
            std::coroutine_handle<>::from_address(data).resume();
            return G_SOURCE_REMOVE;
        },
        handle.address(), nullptr);
}

} // namespace detail

void runInBackground(std::function<void()> work)
{
    std::thread(std::move(work)).detach();
}

} // namespace vantrel
