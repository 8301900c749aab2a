#pragma once

#include "core/runtime/CommandOutput.h"
#include "core/runtime/Environment.h"
#include "core/runtime/Task.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// One run of a program: what to start, and how long and how much of it to wait for.
struct ProgramRun {
    enum class Errors { separate, withOutput };

    std::string executable;
    std::vector<std::string> arguments; // after the program name
    Environment environment; // exactly this, nothing inherited
    // Past this the program is asked to end (SIGTERM), and killed a second later. None: no limit.
    std::optional<std::chrono::milliseconds> timeLimit;
    // Standard error to a pipe of its own, or into the same pipe as standard output.
    Errors errors = Errors::separate;
    // Each output keeps at most CommandOutput::largest bytes, from this end.
    CommandOutput::Keep keep = CommandOutput::Keep::start;
    // A session (and process group) of its own: ending the run then ends what the program started.
    bool ownSession = false;
};

// How a run ended.
enum class ProgramEnd {
    exited, // by itself (or by a signal from elsewhere), its outputs closed
    couldNotStart,
    timedOut,
    stopped, // the app asked it to end: the run's task went away, or the app quit
    outputLeftOpen, // it ended, but something it started still held its output two seconds later
};

struct ProgramResult {
    ProgramEnd end = ProgramEnd::couldNotStart;
    // The exit code, or the number of the signal that ended it; -1 when it never ran or was not
    // seen to end.
    int status = -1;
    bool signalled = false;
    // Both decoded as UTF-8 with each invalid sequence replaced; with Errors::withOutput all of
    // it is in `output`. A program that cannot start has "Couldn't run <program>: <reason>" as
    // its error output.
    std::string output;
    std::string errorOutput;

    // Ended by itself with exit code 0.
    bool succeeded() const { return end == ProgramEnd::exited && !signalled && status == 0; }
};

// Runs the program with its input from /dev/null and waits on the calling thread for its end (its
// process descriptor) and for its outputs to close, reading them as they come so that a program
// writing much never stalls. For background threads only; the main loop awaits `runProgram`.
ProgramResult runProgramHere(ProgramRun const& run);

// The same run on a pool thread; resumes on the main loop with the result. Cancelling the task ends
// the program.
Task<ProgramResult> runProgram(ProgramRun run);

// Asks every program still running to end (SIGTERM), as the app quits.
void endRunningPrograms();

// Runs `/bin/sh -c command` through pkexec, which asks through the desktop's authentication agent;
// gives the exit status (126: the person dismissed the prompt; 127: no agent, or not allowed).
Task<int> runWithPkexec(std::string command);

} // namespace vantrel
