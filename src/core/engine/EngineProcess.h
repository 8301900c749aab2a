#pragma once

#include "core/runtime/Result.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// A child process in a session (and so a process group) of its own, with nothing of the app's
// open but the three standard descriptors. Its end is watched on the main loop, and that watch is
// the only place that reaps it; everything else looks at it without reaping, so a check can never
// race the watch or hit a reused process id.
class EngineProcess {
public:
    struct Command {
        std::string executable;
        std::vector<std::string> arguments; // after the program name
        std::map<std::string, std::string> environment; // exactly this, nothing inherited
        std::optional<std::filesystem::path> workingDirectory;
        std::string workingDirectoryFailure; // written to the output when that folder cannot be entered
        int output = -1; // standard output and standard error
    };

    // Starts the command. `onExit` runs on the main loop, once, after the process has ended and
    // been reaped; it gets the process id.
    static Result<std::shared_ptr<EngineProcess>> spawn(Command const& command, std::function<void(pid_t)> onExit);

    EngineProcess(EngineProcess const&) = delete;
    EngineProcess& operator=(EngineProcess const&) = delete;
    ~EngineProcess();

    pid_t id() const { return m_pid; }
    bool isRunning() const;
    // Waits up to `timeout` for the process to end; true when it has.
    bool waitForExit(std::chrono::milliseconds timeout) const;
    // Sends `signal` to the process's group (its children too), then to the process itself.
    void signal(int signal) const;
    // The exit code, or the number of the signal that ended it; known once the watch has reaped it.
    std::optional<int> terminationStatus() const { return m_status; }

private:
    EngineProcess(pid_t pid, int pidfd)
        : m_pid(pid)
        , m_pidfd(pidfd)
    {
    }
    void watch(std::shared_ptr<EngineProcess> const& self, std::function<void(pid_t)> onExit);
    void reaped(int status);

    pid_t m_pid;
    int m_pidfd; // -1 where the kernel has no process descriptors
    std::optional<int> m_status;
};

} // namespace vantrel
