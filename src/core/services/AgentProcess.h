#pragma once

#include "core/runtime/Task.h"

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

// Runs the program in a session of its own with its input from /dev/null, both outputs read on the
// main loop as they come (so a child writing much to either never stalls), and resumes once it has
// ended and both outputs are closed. No time limit. A program that cannot start ends with status -1
// and "Couldn't run <program>: <reason>" as its error output. Cancelling the task ends the child.
Task<CommandResult> runProgram(ProgramRun run);

// Ends every program started that is still running (SIGTERM to its process group), as the app
// quits.
void endRunningPrograms();

// Runs `/bin/sh -c command` through pkexec, which asks through the desktop's authentication agent;
// gives the exit status (126: the person dismissed the prompt; 127: no agent, or not allowed).
Task<int> runWithPkexec(std::string command);

// The process's own environment, as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repairedUtf8(std::string const& bytes);

} // namespace vantrel
