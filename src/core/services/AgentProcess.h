#pragma once

#include "core/runtime/Task.h"

#include <coroutine>
#include <functional>
#include <string>
#include <vector>

namespace vantrel {

// What a child program left behind: its exit status (or the number of the signal that ended it;
// -1 when it could not start) and its two outputs, decoded as UTF-8 with invalid bytes replaced.
struct CommandResult {
    int status = 0;
    std::string output;
    std::string errorOutput;
};

struct ProgramRun {
    std::string executable;
    std::vector<std::string> arguments; // after the program name
    std::vector<std::string> environment; // "NAME=value", exactly these
};

// Starts the program with its input from /dev/null and both outputs read on the main loop as they
// come, so that a child writing much to either never stalls; `done` runs on the main loop once the
// child has ended and both outputs are closed. No time limit. A program that cannot start ends
// with status -1 and "Couldn't run <program>: <reason>" as its error output.
void startProgram(ProgramRun run, std::function<void(CommandResult)> done);

// Ends every program started that is still running (SIGTERM to its process group), as the app
// quits.
void endRunningPrograms();

namespace detail {
struct ProgramAwaiter {
    ProgramRun run;
    CommandResult result;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        startProgram(std::move(run), [this, handle](CommandResult ended) {
            result = std::move(ended);
            handle.resume();
        });
    }
    CommandResult await_resume() { return std::move(result); }
};
} // namespace detail

// `co_await runProgram(...)`: the same, resuming on the main loop when the child has ended.
inline detail::ProgramAwaiter runProgram(ProgramRun run)
{
    return { std::move(run), {} };
}

// Runs `/bin/sh -c command` through pkexec, which asks through the desktop's authentication agent;
// gives the exit status (126: the person dismissed the prompt; 127: no agent, or not allowed).
Task<int> runWithPkexec(std::string command);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repairedUtf8(std::string const& bytes);

} // namespace vantrel
