#pragma once

#include "core/runtime/MainLoop.h"

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace vantrel {

// Asynchronous sequences are coroutines that run on the main loop. A task starts running as soon as
// it is called, up to its first suspension. Awaiting it from another task resumes the awaiter when it
// ends; dropping it (or calling detach()) lets it run on by itself and frees it when it ends. An
// exception that nobody awaits is logged, never lost silently.
template<typename T = void>
class Task;

namespace detail {

void reportUnobservedException(std::exception_ptr const&) noexcept;

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    bool abandoned = false;
    bool errorObserved = false;

    void rethrowIfFailed()
    {
        if (error) {
            errorObserved = true;
            std::rethrow_exception(error);
        }
    }

    std::suspend_never initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template<typename Promise>
struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept
    {
        auto& promise = handle.promise();
        if (promise.continuation)
            return promise.continuation;
        if (promise.abandoned) {
            if (promise.error)
                reportUnobservedException(promise.error);
            handle.destroy();
        }
        return std::noop_coroutine();
    }
    void await_resume() noexcept { }
};

template<typename Promise>
class TaskBase {
public:
    using Handle = std::coroutine_handle<Promise>;

    TaskBase(TaskBase&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {
    }
    TaskBase& operator=(TaskBase&& other) noexcept
    {
        if (this != &other) {
            release();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    TaskBase(TaskBase const&) = delete;
    TaskBase& operator=(TaskBase const&) = delete;
    ~TaskBase() { release(); }

    bool done() const { return !m_handle || m_handle.done(); }

    // Lets the task run on by itself.
    void detach() { release(); }

    // Awaiting reads the task's handle through a small awaiter of its own, so the task itself is
    // never copied or moved by the await.
    struct Awaiter {
        Handle handle;

        bool await_ready() const noexcept { return handle.done(); }
        void await_suspend(std::coroutine_handle<> awaiter) noexcept { handle.promise().continuation = awaiter; }
        auto await_resume() { return handle.promise().result(); }
    };
    Awaiter operator co_await() const noexcept { return { m_handle }; }

protected:
    explicit TaskBase(Handle handle)
        : m_handle(handle)
    {
    }

    Handle m_handle;

private:
    void release()
    {
        if (!m_handle)
            return;
        auto& promise = m_handle.promise();
        if (m_handle.done()) {
            if (promise.error && !promise.errorObserved)
                reportUnobservedException(promise.error);
            m_handle.destroy();
        } else {
            promise.abandoned = true;
        }
        m_handle = nullptr;
    }
};

} // namespace detail

template<typename T>
struct TaskPromise;

template<typename T>
class [[nodiscard]] Task : public detail::TaskBase<TaskPromise<T>> {
public:
    using promise_type = TaskPromise<T>;

    explicit Task(std::coroutine_handle<promise_type> handle)
        : detail::TaskBase<promise_type>(handle)
    {
    }
};

template<>
class [[nodiscard]] Task<void> : public detail::TaskBase<TaskPromise<void>> {
public:
    using promise_type = TaskPromise<void>;

    explicit Task(std::coroutine_handle<promise_type> handle)
        : detail::TaskBase<promise_type>(handle)
    {
    }
};

template<typename T>
struct TaskPromise : detail::PromiseBase {
    std::optional<T> value;

    Task<T> get_return_object() { return Task<T>(std::coroutine_handle<TaskPromise>::from_promise(*this)); }
    detail::FinalAwaiter<TaskPromise> final_suspend() noexcept { return {}; }
    void return_value(T produced) { value.emplace(std::move(produced)); }
    T result()
    {
        rethrowIfFailed();
        return std::move(*value);
    }
};

template<>
struct TaskPromise<void> : detail::PromiseBase {
    Task<void> get_return_object() { return Task<void>(std::coroutine_handle<TaskPromise>::from_promise(*this)); }
    detail::FinalAwaiter<TaskPromise> final_suspend() noexcept { return {}; }
    void return_void() { }
    void result() { rethrowIfFailed(); }
};

// Runs `work` on a background thread.
void runInBackground(std::function<void()> work);

namespace detail {

struct SleepAwaiter {
    std::chrono::milliseconds duration;

    bool await_ready() const noexcept { return duration.count() < 0; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept { }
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

template<typename Function>
struct BackgroundAwaiter {
    using Result = std::invoke_result_t<Function&>;

    Function function;
    Outcome<Result> outcome;
    std::exception_ptr error;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        runInBackground([this, handle] {
            try {
                outcome.run(function);
            } catch (...) {
                error = std::current_exception();
            }
            dispatch([handle] { handle.resume(); });
        });
    }
    Result await_resume()
    {
        if (error)
            std::rethrow_exception(error);
        return outcome.take();
    }
};

} // namespace detail

// `co_await sleepFor(300ms)`: resumes on the main loop after the duration.
inline detail::SleepAwaiter sleepFor(std::chrono::milliseconds duration)
{
    return { duration };
}

// `co_await onBackground([] { ... })`: runs the function on a background thread and resumes on the
// main loop with its result (or its exception).
template<typename Function>
detail::BackgroundAwaiter<std::decay_t<Function>> onBackground(Function&& function)
{
    return { std::forward<Function>(function), {}, {} };
}

} // namespace vantrel
