#pragma once

#include "core/runtime/Async.h"
#include "core/runtime/Task.h"

#include <concepts>
#include <cstddef>
#include <memory>
#include <vector>

namespace vantrel {

// Owns the tasks an object starts. Whatever a scope owns ends with it: cancelling the scope, or
// destroying it with its owner, destroys every suspended task it holds (and so the tasks they await,
// their timers and their claims on background results) instead of letting them resume into an owner
// that has moved on or gone. A task that is running when its scope is cancelled (it cancelled its own
// scope, or an observer it told did) runs on to its next suspension and is destroyed there. A scope
// can be used again after it was cancelled. Main thread only.
class TaskScope {
public:
    TaskScope() = default;
    TaskScope(TaskScope const&) = delete;
    TaskScope& operator=(TaskScope const&) = delete;
    ~TaskScope() { cancel(); }

    // Starts the task that `make` returns as this scope's own from its first line on, so that a
    // cancellation during its first steps already counts: `scope.spawn([this] { return run(); })`.
    template<typename Make>
        requires std::invocable<Make&>
    void spawn(Make&& make)
    {
        auto entry = beginStarting();
        auto task = make();
        endStarting(entry, task.release());
    }

    // Takes over a task that has already started. A task that has already finished is let go at once.
    template<typename T>
    void spawn(Task<T> task)
    {
        auto handle = task.release();
        if (!handle)
            return;
        if (handle.done()) {
            if (handle.promise().error)
                detail::reportUnobservedException(handle.promise().error);
            handle.destroy();
            return;
        }
        adopt(handle.promise(), handle);
    }

    void cancel();
    std::size_t size() const { return m_entries.size(); }

private:
    std::shared_ptr<detail::ScopeEntry> beginStarting();
    void endStarting(std::shared_ptr<detail::ScopeEntry> const&, std::coroutine_handle<>);
    void adopt(detail::PromiseBase&, std::coroutine_handle<>);

    friend struct detail::ScopeEntry;
    std::vector<std::shared_ptr<detail::ScopeEntry>> m_entries;
};

namespace detail {

// Releases everyone waiting for a task when the task ends, however it ends: by finishing, or by
// being cancelled (its frame destroyed).
struct CompleteOnExit {
    std::shared_ptr<Completion> completion;
    ~CompleteOnExit() { completion->complete(); }
};

template<typename Make>
Task<> completeAfter(Make make, std::shared_ptr<Completion> done)
{
    CompleteOnExit guard { std::move(done) };
    co_await make();
}

} // namespace detail

// Runs the task that `make` returns in `scope` and waits for it to end, by finishing or by being
// cancelled. The task belongs to the scope: the waiting task may go away without ending it.
template<typename Make>
Task<> runIn(TaskScope& scope, Make make)
{
    auto done = std::make_shared<Completion>();
    scope.spawn([&] { return detail::completeAfter(std::move(make), done); });
    co_await done->wait();
}

} // namespace vantrel
