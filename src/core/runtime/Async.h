#pragma once

#include "core/runtime/Task.h"

#include <gio/gio.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrel {

// The app's background threads: a small pool that grows with demand up to a limit and that is
// drained before the program ends, so no thread of the app runs past `main`.
namespace background {

// Runs `work` on a pool thread. After `drain` it is dropped unrun.
void post(std::function<void()> work);
// Stops taking work and waits for the work already running to end. Work still queued is dropped.
// Called at the end of `main`.
void drain();
// Blocking work checks this to give up early when the program is ending.
bool draining();
// Cancelled when draining begins, for blocking GIO calls made on a pool thread.
GCancellable* cancellable();

} // namespace background

namespace detail {

struct SleepAwaiter {
    std::chrono::milliseconds duration;
    std::shared_ptr<Wakeup> wakeup;
    guint source = 0;

    SleepAwaiter(std::chrono::milliseconds length)
        : duration(length)
    {
    }
    SleepAwaiter(SleepAwaiter const&) = delete;
    SleepAwaiter& operator=(SleepAwaiter const&) = delete;
    ~SleepAwaiter()
    {
        if (source && !wakeup->fired)
            g_source_remove(source);
    }

    bool await_ready() const noexcept { return duration.count() < 0; }
    template<typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle)
    {
        wakeup = makeWakeup(handle);
        source = startTimer(duration, wakeup);
    }
    void await_resume() const noexcept { }

    static guint startTimer(std::chrono::milliseconds duration, std::shared_ptr<Wakeup> const&);
};

template<typename Result>
struct Outcome {
    std::optional<Result> value;
    template<typename Function>
    void run(Function& function) { value.emplace(function()); }
    Result take() { return std::move(*value); }
};

template<>
struct Outcome<void> {
    template<typename Function>
    void run(Function& function) { function(); }
    void take() { }
};

// Hands a background result to the task waiting for it, if that task still waits.
void resumeOnMainLoop(std::weak_ptr<Wakeup> wakeup);

template<typename Function>
struct BackgroundAwaiter {
    using Result = std::invoke_result_t<Function&>;

    // Shared with the pool thread, which may still be running the function when the waiting task
    // is cancelled; the result then goes nowhere.
    struct Job {
        Function function;
        Outcome<Result> outcome;
        std::exception_ptr error;
    };

    std::shared_ptr<Job> job;
    std::shared_ptr<Wakeup> wakeup;

    bool await_ready() const noexcept { return false; }
    template<typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle)
    {
        wakeup = makeWakeup(handle);
        background::post([job = job, waiting = std::weak_ptr<Wakeup>(wakeup)] {
            try {
                job->outcome.run(job->function);
            } catch (...) {
                job->error = std::current_exception();
            }
            resumeOnMainLoop(waiting);
        });
    }
    Result await_resume()
    {
        if (job->error)
            std::rethrow_exception(job->error);
        return job->outcome.take();
    }
};

} // namespace detail

// `co_await sleepFor(300ms)`: resumes on the main loop after the duration.
inline detail::SleepAwaiter sleepFor(std::chrono::milliseconds duration)
{
    return { duration };
}

// `co_await onBackground(std::move(work))`: runs the function on a pool thread and resumes on the
// main loop with its result (or its exception). The function must own what it uses: when the
// waiting task is cancelled, the function still runs to its end, and its result is dropped.
//
// Name a lambda with captures before the co_await and move it in, never write it as a temporary
// inside the co_await expression: GCC 12 destroys the captures of such a temporary twice (a double
// free of every captured string). The same holds for any awaitable built from a capturing lambda.
//
//     auto store = [token] { return SecretStore::save(token, item); };
//     auto failure = co_await onBackground(std::move(store));
template<typename Function>
detail::BackgroundAwaiter<std::decay_t<Function>> onBackground(Function&& function)
{
    using Job = typename detail::BackgroundAwaiter<std::decay_t<Function>>::Job;
    return { std::make_shared<Job>(Job { std::forward<Function>(function), {}, {} }), {} };
}

// Something that happens once, which any number of tasks can await: `co_await done.wait()`. The
// waiters resume on a later main-loop turn, never inside `complete`, so whoever completes it
// finishes what it is doing first.
class Completion {
public:
    bool done() const { return m_done; }
    void complete();
    // Makes it not happened again, for the next time.
    void reset() { m_done = false; }

    struct Awaiter {
        Completion& completion;
        std::shared_ptr<detail::Wakeup> wakeup;

        bool await_ready() const noexcept { return completion.m_done; }
        template<typename Promise>
        void await_suspend(std::coroutine_handle<Promise> handle)
        {
            wakeup = detail::makeWakeup(handle);
            completion.m_waiters.push_back(wakeup);
        }
        void await_resume() const noexcept { }
    };
    Awaiter wait() { return { *this, {} }; }

    // Resumes when it happens or when the time limit has passed, whichever comes first; gives
    // whether it happened.
    struct LimitedAwaiter {
        Completion& completion;
        std::chrono::milliseconds limit;
        std::shared_ptr<detail::Wakeup> wakeup;
        guint timer = 0;

        LimitedAwaiter(Completion& waited, std::chrono::milliseconds length)
            : completion(waited)
            , limit(length)
        {
        }
        LimitedAwaiter(LimitedAwaiter const&) = delete;
        LimitedAwaiter& operator=(LimitedAwaiter const&) = delete;
        ~LimitedAwaiter()
        {
            if (timer && !wakeup->fired)
                g_source_remove(timer);
        }
        bool await_ready() const noexcept { return completion.m_done; }
        template<typename Promise>
        void await_suspend(std::coroutine_handle<Promise> handle)
        {
            wakeup = detail::makeWakeup(handle);
            completion.m_waiters.push_back(wakeup);
            timer = detail::SleepAwaiter::startTimer(limit, wakeup);
        }
        bool await_resume() const noexcept { return completion.m_done; }
    };
    LimitedAwaiter waitFor(std::chrono::milliseconds limit) { return { *this, limit }; }

private:
    bool m_done = false;
    std::vector<std::weak_ptr<detail::Wakeup>> m_waiters;
};

} // namespace vantrel
