/*
 * Runs real shell scripts through runProgram on the main loop, and through runProgramHere on a
 * thread of its own, and checks the status, the kept output and what becomes of the processes.
 * awaited() spawns a task in a scope and turns the main loop until the result is there. The tests
 * about stopping use a script that leaves a grandchild behind and writes both pids to a file, so
 * they can follow the whole family after a time limit, a cancelled task or the end of the app.
 */
#include "core/runtime/Program.h"
#include "core/runtime/TaskScope.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace vantrel;
using vantrel::testing::makeTemporaryDirectory;
using vantrel::testing::processIsRunning;
using vantrel::testing::readFile;
using vantrel::testing::runMainLoopUntil;
using vantrel::testing::writeScript;
using vantrel::testing::zombieChildren;

namespace {

ProgramRun script(std::string const& body)
{
    auto file = makeTemporaryDirectory("program") / "run";
    writeScript(file, body);
    ProgramRun run;
    run.executable = file.string();
    run.environment = { { "PATH", "/usr/bin:/bin" } };
    return run;
}

// The process ids the script wrote, one a line: the program itself, then what it started.
std::vector<pid_t> pidsIn(std::filesystem::path const& file)
{
    std::vector<pid_t> pids;
    std::istringstream lines(readFile(file));
    for (std::string line; std::getline(lines, line);)
        pids.push_back(static_cast<pid_t>(std::stol(line)));
    return pids;
}

// Waits (generously) for processes that were signalled to be gone.
bool allGone(std::vector<pid_t> const& pids)
{
    // About ten seconds at the longest: 500 rounds of 20 ms.
    for (int i = 0; i < 500; ++i) {
        if (std::none_of(pids.begin(), pids.end(), processIsRunning))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A program that starts a grandchild holding its outputs, and writes both ids to `pids`.
ProgramRun stubbornFamily(std::filesystem::path const& pids)
{
    // Appending keeps both ids in the file. exec lets the last sleep take over the shell's pid, so
    // the first id stays that of the program itself.
    auto run = script("echo $$ >> '" + pids.string() + "'; sleep 600 & echo $! >> '" + pids.string() + "'; exec sleep 600");
    run.ownSession = true;
    return run;
}

std::optional<ProgramResult> awaited(ProgramRun run)
{
    // Declared before the scope, so the scope goes first and no task can still hold a reference to
    // a result that is gone.
    std::optional<ProgramResult> result;
    TaskScope scope;
    scope.spawn([&] {
        // The lambda captures nothing and takes what it needs as parameters: those live in the
        // coroutine's frame, while captures would die with the lambda object at the first
        // suspension.
        return [](ProgramRun run, std::optional<ProgramResult>& result) -> Task<> {
            result = co_await runProgram(std::move(run));
        }(std::move(run), result);
    });
    EXPECT_TRUE(runMainLoopUntil([&] { return result.has_value(); }, 60s));
    return result;
}

} // namespace

TEST(Program, GivesTheStatusAndBothOutputsAsTheyWereWritten)
{
    struct Case {
        char const* body;
        ProgramRun::Errors errors;
        ProgramEnd end;
        int status;
        bool signalled;
        std::string output;
        std::string errorOutput;
    };
    // `status` holds the exit code or, for a program ended by a signal, the signal's number, and
    // `signalled` tells which: the last case gives 9 and true. An exit with 9 would give the same
    // number and false.
    Case const cases[] = {
        { "printf out; printf err >&2; exit 3", ProgramRun::Errors::separate, ProgramEnd::exited, 3, false, "out", "err" },
        { "printf out; printf ' err' >&2", ProgramRun::Errors::withOutput, ProgramEnd::exited, 0, false, "out err", "" },
        { "printf 'bad \\377'; kill -9 $$", ProgramRun::Errors::separate, ProgramEnd::exited, 9, true, "bad \xEF\xBF\xBD", "" },
    };
    for (auto const& item : cases) {
        auto run = script(item.body);
        run.errors = item.errors;
        auto result = awaited(run);
        ASSERT_TRUE(result) << item.body;
        EXPECT_EQ(result->end, item.end) << item.body;
        EXPECT_EQ(result->status, item.status) << item.body;
        EXPECT_EQ(result->signalled, item.signalled) << item.body;
        EXPECT_EQ(result->output, item.output) << item.body;
        EXPECT_EQ(result->errorOutput, item.errorOutput) << item.body;
        EXPECT_EQ(result->succeeded(), item.status == 0 && !item.signalled) << item.body;
    }

    ProgramRun missing;
    missing.executable = "/nonexistent/program";
    auto result = awaited(missing);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->end, ProgramEnd::couldNotStart);
    // There is no exit code for a program that never ran, so the status is -1 and the reason takes
    // the place of the error output.
    EXPECT_EQ(result->status, -1);
    EXPECT_EQ(result->errorOutput, "Couldn't run /nonexistent/program: No such file or directory");
}

TEST(Program, KeepsTheEndOfEachOutputPastItsCapWhenAsked)
{
    // Both outputs far past the cap; the answer on the last line and the last words survive.
    auto run = script("head -c 5000000 /dev/zero | tr '\\0' x; echo; echo '{\"ok\":true}';"
                      "head -c 5000000 /dev/zero | tr '\\0' y >&2; echo ' the end' >&2");
    run.keep = CommandOutput::Keep::end;
    auto result = awaited(run);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->end, ProgramEnd::exited);
    // Each output reaches the full cap by itself, so the two are counted apart, and a long error
    // output takes no room from the answer.
    EXPECT_EQ(result->output.size(), CommandOutput::largest);
    EXPECT_TRUE(result->output.ends_with("x\n{\"ok\":true}\n"));
    EXPECT_EQ(result->errorOutput.size(), CommandOutput::largest);
    EXPECT_TRUE(result->errorOutput.ends_with("y the end\n"));
}

TEST(Program, ATimeLimitEndsTheProgramAndWhatItStarted)
{
    auto pids = makeTemporaryDirectory("limit") / "pids";
    auto run = stubbornFamily(pids);
    run.timeLimit = 300ms;
    auto result = awaited(run);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->end, ProgramEnd::timedOut);
    EXPECT_FALSE(result->succeeded());
    auto started = pidsIn(pids);
    // Checked before allGone(), which would be true at once for an empty list.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(allGone(started));
    EXPECT_TRUE(zombieChildren().empty());
}

TEST(Program, ATaskThatGoesAwayEndsItsProgram)
{
    auto pids = makeTemporaryDirectory("cancel") / "pids";
    std::optional<ProgramResult> result;
    {
        TaskScope scope;
        scope.spawn([&] {
            return [](ProgramRun run, std::optional<ProgramResult>& result) -> Task<> {
                result = co_await runProgram(std::move(run));
            }(stubbornFamily(pids), result);
        });
        // The scope may end only when both processes are known to run; otherwise there would be
        // nothing to stop and the checks below would prove nothing.
        ASSERT_TRUE(runMainLoopUntil([&] { return pidsIn(pids).size() == 2; }, 60s));
    }
    // The scope's end took the task away while it was waiting, so the assignment in it was never
    // reached.
    EXPECT_FALSE(result);
    EXPECT_TRUE(allGone(pidsIn(pids)));
}

TEST(Program, EndingTheRunningProgramsReachesRunsOnEveryThread)
{
    auto pids = makeTemporaryDirectory("quit") / "pids";
    std::optional<ProgramResult> result;
    std::thread runner([&] { result = runProgramHere(stubbornFamily(pids)); });
    // Waits up to 30 seconds (3000 rounds of 10 ms) for both pids, because a call that comes
    // before the program runs would have nothing to end.
    for (int i = 0; i < 3000 && pidsIn(pids).size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    endRunningPrograms();
    // The runner thread writes `result`, so it is read only after the join.
    runner.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->end, ProgramEnd::stopped);
    // SIGTERM was enough here, as neither sleep ignores it.
    EXPECT_EQ(result->status, SIGTERM);
    EXPECT_TRUE(allGone(pidsIn(pids)));
    EXPECT_TRUE(zombieChildren().empty());
}
