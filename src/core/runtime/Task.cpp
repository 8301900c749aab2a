/*
 * Resumes suspended coroutines from main-loop callbacks, decides when a scope may free their
 * frames, and runs blocking jobs on a pool of threads. A timer or dispatched callback locks its
 * weak `Wakeup` and fires it, which leads through `resume` to the scope entry at the root of the
 * awaiting chain. While a resumption is counted there, finishing or cancelling only marks the
 * entry over; the frame goes once the count is back to zero. The pool is separate, shared under
 * one mutex, and `drain` ends it for good.
 */
#include "core/runtime/Task.h"

#include "core/runtime/Async.h"
#include "core/runtime/Log.h"
#include "core/runtime/TaskScope.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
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

// A task a scope owns. `running` counts the resumptions of it under way: a task that finishes or is
// cancelled meanwhile is destroyed once the resumption has returned, when it no longer runs.
struct ScopeEntry : std::enable_shared_from_this<ScopeEntry> {
    TaskScope* scope = nullptr;
    std::coroutine_handle<> handle;
    PromiseBase* promise = nullptr;
    int running = 0;
    bool over = false;

    void end()
    {
        // Erasing the entry from the scope may drop its last owner, so this copy keeps it alive
        // until the frame is gone.
        auto keep = shared_from_this();
        if (scope) {
            std::erase(scope->m_entries, keep);
            scope = nullptr;
        }
        // Cleared before the destruction, so a second `end` reached from a destructor in the frame
        // finds nothing to destroy.
        if (auto frame = std::exchange(handle, nullptr))
            frame.destroy();
    }
};

namespace {

thread_local ScopeEntry* startingEntry = nullptr;

} // namespace

ScopeEntry* takeStartingEntry() noexcept
{
    // Taken once: tasks called during the first steps of the new one get null and belong to
    // whoever awaits them, not to the scope.
    return std::exchange(startingEntry, nullptr);
}

void bindEntry(ScopeEntry& entry, PromiseBase& promise) noexcept
{
    entry.promise = &promise;
}

void finishScopedTask(ScopeEntry& entry) noexcept
{
    if (entry.promise && entry.promise->error && !entry.promise->errorObserved)
        reportUnobservedException(entry.promise->error);
    entry.over = true;
    // Otherwise the code that counted the resumption, `resume` or `endStarting`, ends the entry
    // when it gets control back.
    if (entry.running == 0)
        entry.end();
}

void resume(PromiseBase& suspended, std::coroutine_handle<> handle)
{
    // Only the outermost task carries the entry. If a scope's task A awaits B and B awaits C, a
    // timer waking C climbs from C through B to A.
    PromiseBase* root = &suspended;
    while (root->parent)
        root = root->parent;
    // Held by a shared pointer because the resumed code may destroy the frames, `suspended` and
    // `root` included; after it returns only `entry` may be touched.
    std::shared_ptr<ScopeEntry> entry = root->entry ? root->entry->shared_from_this() : nullptr;
    if (!entry) {
        handle.resume();
        return;
    }
    if (entry->over)
        return;
    ++entry->running;
    handle.resume();
    --entry->running;
    if (entry->over && entry->running == 0)
        entry->end();
}

namespace {

gboolean fireTimer(gpointer data)
{
    if (auto wakeup = static_cast<std::weak_ptr<Wakeup>*>(data)->lock())
        wakeup->fire();
    return G_SOURCE_REMOVE;
}

} // namespace

guint SleepAwaiter::startTimer(std::chrono::milliseconds duration, std::shared_ptr<Wakeup> const& wakeup)
{
    // The source owns the heap-allocated weak pointer, and the destroy callback frees it when the
    // source is removed.
    return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(duration.count()), fireTimer,
        new std::weak_ptr<Wakeup>(wakeup), [](gpointer data) { delete static_cast<std::weak_ptr<Wakeup>*>(data); });
}

void resumeOnMainLoop(std::weak_ptr<Wakeup> wakeup)
{
    dispatch([wakeup = std::move(wakeup)] {
        if (auto waiting = wakeup.lock())
            waiting->fire();
    });
}

} // namespace detail

std::shared_ptr<detail::ScopeEntry> TaskScope::beginStarting()
{
    auto entry = std::make_shared<detail::ScopeEntry>();
    entry->scope = this;
    // The first steps count as a resumption, since the handle to destroy is not known until
    // `endStarting`.
    entry->running = 1;
    m_entries.push_back(entry);
    detail::startingEntry = entry.get();
    return entry;
}

void TaskScope::endStarting(std::shared_ptr<detail::ScopeEntry> const& entry, std::coroutine_handle<> handle)
{
    // If the callable created no coroutine the entry is still set here, and the next unrelated
    // task would take it.
    detail::startingEntry = nullptr;
    entry->handle = handle;
    --entry->running;
    // No task took the entry (the callable made no coroutine of its own): nothing to own.
    if (!entry->promise || entry->over || !handle)
        entry->end();
}

void TaskScope::adopt(detail::PromiseBase& promise, std::coroutine_handle<> handle)
{
    auto entry = std::make_shared<detail::ScopeEntry>();
    entry->scope = this;
    entry->handle = handle;
    entry->promise = &promise;
    promise.entry = entry.get();
    m_entries.push_back(entry);
}

void TaskScope::cancel()
{
    // Taken out first: destroying a task may end other work that cancels this scope again.
    auto entries = std::exchange(m_entries, {});
    for (auto const& entry : entries) {
        // The entry has already left the list, so `end` must not look for it in the scope.
        entry->scope = nullptr;
        entry->over = true;
        if (entry->running == 0)
            entry->end();
    }
}

void Completion::complete()
{
    m_done = true;
    for (auto& waiter : std::exchange(m_waiters, {}))
        detail::resumeOnMainLoop(std::move(waiter));
}

namespace background {

namespace {

constexpr std::size_t largestPool = 16;

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool draining = false;
    GCancellable* cancellable = g_cancellable_new();
};

// Never destroyed: nothing of it may be torn down at exit while a thread could still reach it.
Pool& pool()
{
    static Pool* const shared = new Pool;
    return *shared;
}

void work()
{
    auto& pool = background::pool();
    std::unique_lock lock(pool.mutex);
    for (;;) {
        ++pool.idle;
        pool.wake.wait(lock, [&] { return pool.draining || !pool.queue.empty(); });
        --pool.idle;
        if (pool.draining)
            return;
        auto job = std::move(pool.queue.front());
        pool.queue.pop_front();
        lock.unlock();
        job();
        // The job's captures are destroyed while the lock is released, so their destructors may
        // call `post`.
        job = nullptr;
        lock.lock();
    }
}

} // namespace

void post(std::function<void()> job)
{
    auto& pool = background::pool();
    std::lock_guard lock(pool.mutex);
    if (pool.draining)
        return;
    pool.queue.push_back(std::move(job));
    // A notified thread counts as idle until it has the lock again. With one idle thread, a first
    // job gives 1 < 1 and wakes it; a second job posted before it wakes gives 1 < 2 and starts
    // another thread.
    if (pool.idle < pool.queue.size() && pool.threads.size() < largestPool)
        pool.threads.emplace_back(work);
    else
        pool.wake.notify_one();
}

void drain()
{
    auto& pool = background::pool();
    std::vector<std::thread> threads;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(pool.mutex);
        pool.draining = true;
        // Moved out under the lock but joined after it is released, because the threads need the
        // mutex to wake and leave. Jobs still queued are destroyed without being run.
        threads = std::move(pool.threads);
        dropped = std::move(pool.queue);
    }
    g_cancellable_cancel(pool.cancellable);
    pool.wake.notify_all();
    for (auto& thread : threads)
        thread.join();
}

bool draining()
{
    auto& pool = background::pool();
    std::lock_guard lock(pool.mutex);
    return pool.draining;
}

GCancellable* cancellable()
{
    return pool().cancellable;
}

} // namespace background

} // namespace vantrel
