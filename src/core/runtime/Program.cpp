#include "core/runtime/Program.h"

#include "core/runtime/Async.h"
#include "core/runtime/Subprocess.h"
#include "core/runtime/Text.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After SIGTERM, how long a program has to end before it is killed.
constexpr auto terminationGrace = 1s;
// After the program has ended, how long whatever it started may hold its output open.
constexpr auto outputGrace = 2s;
// Without process descriptors the end is looked for this often.
constexpr int fallbackCheckMilliseconds = 10;

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : m_descriptor(std::exchange(other.m_descriptor, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_descriptor = std::exchange(other.m_descriptor, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const { return m_descriptor; }
    bool isOpen() const { return m_descriptor >= 0; }
    void reset()
    {
        if (m_descriptor >= 0)
            close(std::exchange(m_descriptor, -1));
    }

private:
    int m_descriptor = -1;
};

// Tells a run, from any thread, that the app wants its program to end.
class StopRequest {
public:
    StopRequest()
        : m_event(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    void raise() const
    {
        uint64_t one = 1;
        [[maybe_unused]] auto written = write(m_event.get(), &one, sizeof one);
    }
    bool raised() const
    {
        pollfd entry { m_event.get(), POLLIN, 0 };
        return poll(&entry, 1, 0) == 1;
    }
    int descriptor() const { return m_event.get(); }

private:
    Descriptor m_event;
};

struct RunningRuns {
    std::mutex mutex;
    std::vector<std::weak_ptr<StopRequest>> requests;
};

// Never destroyed: a pool thread may still finish a run while the program ends.
RunningRuns& runningRuns()
{
    static RunningRuns* const runs = new RunningRuns;
    return *runs;
}

// Keeps a run where endRunningPrograms finds it, for as long as it runs.
class Listed {
public:
    explicit Listed(std::shared_ptr<StopRequest> const& request)
        : m_request(request.get())
    {
        auto& runs = runningRuns();
        std::lock_guard lock(runs.mutex);
        runs.requests.push_back(request);
    }
    Listed(Listed const&) = delete;
    Listed& operator=(Listed const&) = delete;
    ~Listed()
    {
        auto& runs = runningRuns();
        std::lock_guard lock(runs.mutex);
        std::erase_if(runs.requests, [&](auto const& entry) {
            auto other = entry.lock();
            return !other || other.get() == m_request;
        });
    }

private:
    StopRequest const* m_request;
};

// The started program until it is reaped. However the run ends, it is reaped before this goes
// away: one still running then is killed first, so no zombie and no stray child outlives the run.
class Child {
public:
    Child(pid_t pid, bool leadsGroup)
        : m_pid(pid)
        , m_pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)))
        , m_leadsGroup(leadsGroup)
    {
        if (m_pidfd.isOpen())
            fcntl(m_pidfd.get(), F_SETFD, FD_CLOEXEC);
    }
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;
    ~Child()
    {
        if (m_reaped)
            return;
        signal(SIGKILL);
        siginfo_t info {};
        while (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED) < 0 && errno == EINTR) { }
    }

    // Readable once the program has ended; -1 where the kernel has no process descriptors.
    int endDescriptor() const { return m_pidfd.get(); }
    bool reaped() const { return m_reaped; }

    // Reaps the program if it has ended, and notes how.
    bool tryReap(ProgramResult& result)
    {
        if (m_reaped)
            return true;
        siginfo_t info {};
        int answer;
        do
            answer = waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG);
        while (answer < 0 && errno == EINTR);
        if (answer == 0 && info.si_pid == 0)
            return false;
        m_reaped = true;
        if (answer < 0) {
            // Someone else reaped it (the app ignores SIGCHLD, or another thread waits for any
            // child): how it ended is lost.
            result.status = -1;
            return true;
        }
        result.status = info.si_status;
        result.signalled = info.si_code != CLD_EXITED;
        return true;
    }

    // To the program, and to its process group when it leads one. Never after it was reaped: its
    // id may already belong to another process.
    void signal(int number) const
    {
        if (m_reaped)
            return;
        if (m_leadsGroup)
            kill(-m_pid, number);
        if (m_pidfd.isOpen())
            syscall(SYS_pidfd_send_signal, m_pidfd.get(), number, nullptr, 0);
        else
            kill(m_pid, number);
    }

private:
    pid_t m_pid;
    Descriptor m_pidfd;
    bool m_leadsGroup;
    bool m_reaped = false;
};

// One of the program's outputs, read as it comes until it closes.
struct Output {
    Descriptor pipe;
    CommandOutput kept;

    void readSome()
    {
        char buffer[65536];
        ssize_t count = read(pipe.get(), buffer, sizeof buffer);
        if (count > 0)
            kept.append(std::string_view(buffer, static_cast<size_t>(count)));
        else if (count == 0 || (errno != EINTR && errno != EAGAIN))
            pipe.reset();
    }
};

// The wait until `when`, for poll: rounded up, so a wake-up never comes before it.
int millisecondsUntil(Clock::time_point when, Clock::time_point now)
{
    if (when <= now)
        return 0;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<decltype(left)>(left, 1 << 30));
}

Clock::time_point deadlineAfter(std::chrono::milliseconds limit, Clock::time_point now)
{
    // A century stands in for "no limit" past it, and keeps the clock arithmetic from overflowing.
    constexpr auto longest = std::chrono::hours(24 * 365 * 100);
    return now + std::clamp<std::chrono::milliseconds>(limit, 0ms, longest);
}

// The app's end: the pool's cancellable turns readable when the program starts to end.
class QuitWatch {
public:
    QuitWatch()
        : m_descriptor(g_cancellable_get_fd(background::cancellable()))
    {
    }
    QuitWatch(QuitWatch const&) = delete;
    QuitWatch& operator=(QuitWatch const&) = delete;
    ~QuitWatch()
    {
        if (m_descriptor >= 0)
            g_cancellable_release_fd(background::cancellable());
    }
    int descriptor() const { return m_descriptor; }

private:
    int m_descriptor;
};

ProgramResult execute(ProgramRun const& run, StopRequest const& stop)
{
    ProgramResult result;
    auto couldNotStart = [&](std::string const& reason) {
        result.end = ProgramEnd::couldNotStart;
        result.errorOutput = "Couldn't run " + run.executable + ": " + reason;
        return result;
    };

    Output outputs[2] = { { {}, CommandOutput(CommandOutput::largest, run.keep) },
        { {}, CommandOutput(CommandOutput::largest, run.keep) } };
    Descriptor writeEnds[2];
    int const pipes = run.errors == ProgramRun::Errors::separate ? 2 : 1;
    for (int index = 0; index < pipes; ++index) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return couldNotStart(std::strerror(errno));
        outputs[index].pipe = Descriptor(ends[0]);
        writeEnds[index] = Descriptor(ends[1]);
    }
    // The child's ends block as a program expects; only ours do not.
    for (int index = 0; index < pipes; ++index)
        fcntl(writeEnds[index].get(), F_SETFL, fcntl(writeEnds[index].get(), F_GETFL) & ~O_NONBLOCK);

    Subprocess::Command command;
    command.executable = run.executable;
    command.arguments = run.arguments;
    command.environment = run.environment;
    command.output = writeEnds[0].get();
    command.errors = pipes == 2 ? writeEnds[1].get() : -1;
    command.ownSession = run.ownSession;
    auto started = Subprocess::start(command);
    // The child holds its own copies; ours must go, or the outputs would never close.
    writeEnds[0].reset();
    writeEnds[1].reset();
    if (!started)
        return couldNotStart(started.error());

    Child child(*started, run.ownSession);
    QuitWatch quitting;
    auto now = Clock::now();
    // The end of the time limit; without one, never.
    Clock::time_point const limit = run.timeLimit ? deadlineAfter(*run.timeLimit, now) : Clock::time_point::max();
    bool const limited = run.timeLimit.has_value();
    // Set once the program has ended (for its outputs to close) or been asked to end.
    std::optional<Clock::time_point> giveUpAt;
    bool terminating = false;
    auto terminate = [&](ProgramEnd why) {
        result.end = why;
        terminating = true;
        child.signal(SIGTERM);
        giveUpAt = Clock::now() + terminationGrace;
    };

    result.end = ProgramEnd::exited;
    for (;;) {
        bool const outputsOpen = outputs[0].pipe.isOpen() || outputs[1].pipe.isOpen();
        if (child.reaped() && !outputsOpen)
            break;
        now = Clock::now();
        if (giveUpAt && now >= *giveUpAt) {
            if (!terminating)
                result.end = ProgramEnd::outputLeftOpen;
            break;
        }
        if (!terminating && !child.reaped() && limited && now >= limit) {
            terminate(ProgramEnd::timedOut);
            continue;
        }

        int timeout = -1;
        auto waitUntil = [&](Clock::time_point when) {
            int milliseconds = millisecondsUntil(when, now);
            timeout = timeout < 0 ? milliseconds : std::min(timeout, milliseconds);
        };
        if (giveUpAt)
            waitUntil(*giveUpAt);
        if (limited && !terminating && !child.reaped())
            waitUntil(limit);
        if (!child.reaped() && child.endDescriptor() < 0)
            timeout = timeout < 0 ? fallbackCheckMilliseconds : std::min(timeout, fallbackCheckMilliseconds);

        // poll passes over the negative descriptors: closed outputs, a reaped child.
        pollfd watched[5] = {
            { outputs[0].pipe.get(), POLLIN, 0 },
            { outputs[1].pipe.get(), POLLIN, 0 },
            { child.reaped() ? -1 : child.endDescriptor(), POLLIN, 0 },
            { terminating ? -1 : stop.descriptor(), POLLIN, 0 },
            { terminating ? -1 : quitting.descriptor(), POLLIN, 0 },
        };
        if (poll(watched, 5, timeout) < 0) {
            if (errno == EINTR)
                continue;
            terminate(ProgramEnd::stopped);
            break;
        }
        for (int index = 0; index < 2; ++index) {
            if (watched[index].revents)
                outputs[index].readSome();
        }
        if ((watched[2].revents || child.endDescriptor() < 0) && child.tryReap(result) && !terminating)
            giveUpAt = Clock::now() + outputGrace;
        if (!terminating && !child.reaped() && (watched[3].revents || watched[4].revents))
            terminate(ProgramEnd::stopped);
    }

    result.output = decodeUTF8(outputs[0].kept.bytes());
    result.errorOutput = decodeUTF8(outputs[1].kept.bytes());
    return result;
}

ProgramResult runListed(ProgramRun const& run, std::shared_ptr<StopRequest> const& stop)
{
    Listed listed(stop);
    // A run whose task went away while it waited for a pool thread is not started at all: no
    // prompt, no command that would be ended at once.
    if (stop->raised()) {
        ProgramResult result;
        result.end = ProgramEnd::stopped;
        return result;
    }
    return execute(run, *stop);
}

// Raises the stop request when the task that owns it ends: a run still going then ends too; a run
// that has finished finds nothing to stop.
class StopWhenGone {
public:
    explicit StopWhenGone(std::shared_ptr<StopRequest> request)
        : m_request(std::move(request))
    {
    }
    StopWhenGone(StopWhenGone const&) = delete;
    StopWhenGone& operator=(StopWhenGone const&) = delete;
    ~StopWhenGone() { m_request->raise(); }

private:
    std::shared_ptr<StopRequest> m_request;
};

} // namespace

ProgramResult runProgramHere(ProgramRun const& run)
{
    return runListed(run, std::make_shared<StopRequest>());
}

Task<ProgramResult> runProgram(ProgramRun run)
{
    auto stop = std::make_shared<StopRequest>();
    StopWhenGone whenGone(stop);
    // The pool thread owns its copy of everything it uses: a cancelled task leaves it running
    // until the stop request has ended the program.
    auto work = [run = std::move(run), stop] { return runListed(run, stop); };
    auto result = co_await onBackground(std::move(work));
    co_return result;
}

void endRunningPrograms()
{
    auto& runs = runningRuns();
    std::lock_guard lock(runs.mutex);
    for (auto const& entry : runs.requests) {
        if (auto request = entry.lock())
            request->raise();
    }
}

Task<int> runWithPkexec(std::string command)
{
    ProgramRun run;
    run.executable = "/usr/bin/pkexec";
    run.arguments = { "/bin/sh", "-c", std::move(command) };
    run.environment = currentEnvironment();
    // The person answers the prompt in their own time: no limit.
    auto result = co_await runProgram(std::move(run));
    co_return result.status;
}

} // namespace vantrel
