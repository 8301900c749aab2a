#pragma once

#include "core/runtime/MainLoop.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace vantrel {

// Asynchronous sequences are coroutines that run on the main loop. A task starts running as soon as
// it is called, up to its first suspension, and belongs to whoever holds it: the `Task` value, the
// task that awaits it, or a `TaskScope` it was handed to. Destroying a task that has not finished
// destroys its suspended frame (and the frames of the tasks it awaits) instead of resuming it: that
// is how work is cancelled. An exception that nobody awaits is logged, never lost silently.
template<typename T = void>
class Task;

class TaskScope;

namespace detail {

void reportUnobservedException(std::exception_ptr const&) noexcept;

struct ScopeEntry;

// The scope entry a task being started by a scope takes at its creation (see TaskScope::spawn).
ScopeEntry* takeStartingEntry() noexcept;
void bindEntry(ScopeEntry&, struct PromiseBase&) noexcept;

struct PromiseBase {
    PromiseBase() noexcept
        : entry(takeStartingEntry())
    {
        if (entry)
            bindEntry(*entry, *this);
    }
    PromiseBase(PromiseBase const&) = delete;
    PromiseBase& operator=(PromiseBase const&) = delete;

    std::coroutine_handle<> continuation;
    // The task that awaits this one; the chain of them leads to the task a scope owns, if any.
    PromiseBase* parent = nullptr;
    ScopeEntry* entry;
    std::exception_ptr error;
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

// A task that a scope owns has finished; the scope lets it go.
void finishScopedTask(ScopeEntry&) noexcept;

template<typename Promise>
struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept
    {
        auto& promise = handle.promise();
        if (promise.continuation)
            return promise.continuation;
        if (promise.entry)
            finishScopedTask(*promise.entry);
        return std::noop_coroutine();
    }
    void await_resume() noexcept { }
};

// Resumes a suspended task from a main-loop callback. A scope ended while its task runs destroys
// that task when it next suspends, never in the middle of its code.
void resume(PromiseBase& suspended, std::coroutine_handle<> handle);

// What a main-loop callback holds to resume a suspended task: the awaiter that suspended owns it,
// callbacks hold it weakly, so a task destroyed meanwhile is never resumed.
struct Wakeup {
    PromiseBase* promise = nullptr;
    std::coroutine_handle<> handle;
    bool fired = false;

    void fire()
    {
        if (fired)
            return;
        fired = true;
        resume(*promise, handle);
    }
};

template<typename Promise>
std::shared_ptr<Wakeup> makeWakeup(std::coroutine_handle<Promise> handle)
{
    return std::make_shared<Wakeup>(Wakeup { &handle.promise(), handle, false });
}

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
            destroy();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    TaskBase(TaskBase const&) = delete;
    TaskBase& operator=(TaskBase const&) = delete;
    ~TaskBase() { destroy(); }

    bool done() const { return !m_handle || m_handle.done(); }

    // Awaiting takes the task over: the awaiting task owns it from then on, so only a task of one's
    // own (a call, or one moved in) is awaited. Another owner's work is awaited through what that
    // owner offers for it (a `Completion`).
    struct Awaiter {
        Handle handle;

        bool await_ready() const noexcept { return handle.done(); }
        template<typename AwaitingPromise>
        void await_suspend(std::coroutine_handle<AwaitingPromise> awaiting) noexcept
        {
            handle.promise().continuation = awaiting;
            handle.promise().parent = &awaiting.promise();
        }
        auto await_resume() { return handle.promise().result(); }
    };
    Awaiter operator co_await() && noexcept { return { m_handle }; }

protected:
    explicit TaskBase(Handle handle)
        : m_handle(handle)
    {
    }

    friend class vantrel::TaskScope;
    Handle release() { return std::exchange(m_handle, nullptr); }

    Handle m_handle;

private:
    void destroy()
    {
        if (!m_handle)
            return;
        auto& promise = m_handle.promise();
        if (m_handle.done() && promise.error && !promise.errorObserved)
            reportUnobservedException(promise.error);
        std::exchange(m_handle, nullptr).destroy();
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

} // namespace vantrel
