#pragma once

#include "core/runtime/Async.h"
#include "core/runtime/Environment.h"
#include "core/runtime/Result.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// A regular file the user may run.
bool isExecutableFile(std::string const& path);

// A child process of the app: started with nothing of the app's open but the descriptors it is
// given, with default signal dispositions and an empty signal mask, optionally in a session (and so
// a process group) of its own. Its end is watched on the main loop through its process descriptor,
// and that watch is the only place that reaps it; everything else looks at it without reaping, so a
// check can never race the watch or hit a reused process id.
class Subprocess {
public:
    struct Command {
        std::string executable;
        std::vector<std::string> arguments; // after the program name
        std::string programName; // the program's own name (argv[0]); empty: the executable
        Environment environment; // exactly this, nothing inherited
        std::optional<std::filesystem::path> workingDirectory;
        std::string workingDirectoryFailure; // written to the errors when that folder cannot be entered
        int input = -1; // -1: the null device
        int output = -1; // standard output; -1: the null device
        int errors = -1; // standard error; -1: the same as the output
        bool ownSession = false;
        // Sent to the child by the kernel when the app ends, however it ends (0: none).
        int parentDeathSignal = 0;
    };

    // Starts the command. `onExit` runs on the main loop, once, after the process has ended and
    // been reaped; it gets the process id.
    static Result<std::shared_ptr<Subprocess>> spawn(Command const& command, std::function<void(pid_t)> onExit = {});
    // Starts the command and hands its process over to the caller, who must reap it: for the
    // command runner's runs on a background thread and for the tests, which wait for their
    // children themselves.
    static Result<pid_t> start(Command const& command);

    Subprocess(Subprocess const&) = delete;
    Subprocess& operator=(Subprocess const&) = delete;
    ~Subprocess();

    pid_t id() const { return m_pid; }
    bool isRunning() const;
    // Sends `signal` to the process, and to its process group when it leads one of its own.
    void signal(int signal) const;
    // The exit code, or the number of the signal that ended it; known once the watch has reaped it.
    std::optional<int> terminationStatus() const { return m_status; }

    // Completes when the watch has reaped the process: `co_await process->exited().wait()`,
    // or `co_await process->exited().waitFor(2s)`.
    Completion& exited() { return m_exited; }
    // Waits on the calling thread, for the app's last moments only: everywhere else, await `exited`.
    bool waitForExitBlocking(std::chrono::milliseconds timeout) const;

private:
    Subprocess(pid_t pid, int pidfd, bool leadsGroup)
        : m_pid(pid)
        , m_pidfd(pidfd)
        , m_leadsGroup(leadsGroup)
    {
    }
    void watch(std::shared_ptr<Subprocess> const& self, std::function<void(pid_t)> onExit);
    void reaped(int status);

    pid_t m_pid;
    int m_pidfd; // -1 where the kernel has no process descriptors
    bool m_leadsGroup;
    std::optional<int> m_status;
    Completion m_exited;
};

} // namespace vantrel
