// How late the program runner sees a child's end: each run of a program through the runner (the
// command runner's blocking form on this thread, and the awaitable form on the main loop) against
// starting the same program and waiting for it directly, alternating, in one run. The programs are
// /bin/true and the login shell's PATH question as the app asks it at start-up. Also whether many
// runs leave descriptors or zombies behind.
#include "BenchSupport.h"

#include "core/platform/Shell.h"
#include "core/runtime/Program.h"
#include "core/runtime/TaskScope.h"
#include "support/Processes.h"

#include <glib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
    char const* name;
    std::string executable;
    std::vector<std::string> arguments;
};

// The floor: posix_spawn, reading the output to its end, and waitpid.
bool spawnAndWait(Program const& program)
{
    std::vector<char*> argv { const_cast<char*>(program.executable.c_str()) };
    for (auto const& argument : program.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    pid_t pid;
    int started = posix_spawn(&pid, program.executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    char buffer[4096];
    while (started == 0 && read(ends[0], buffer, sizeof buffer) > 0) { }
    close(ends[0]);
    int status = 0;
    return started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool captured(Program const& program)
{
    return vantrel::Shell::capture(program.executable, program.arguments, 10, std::string("/usr/bin:/bin"),
               vantrel::Shell::RequireSuccess::yes)
        .has_value();
}

bool awaited(Program const& program)
{
    vantrel::ProgramRun run;
    run.executable = program.executable;
    run.arguments = program.arguments;
    run.environment = vantrel::currentEnvironment();
    run.timeLimit = std::chrono::seconds(10);
    std::optional<vantrel::ProgramResult> result;
    vantrel::TaskScope scope;
    scope.spawn([&] {
        return [](vantrel::ProgramRun run, std::optional<vantrel::ProgramResult>& result) -> vantrel::Task<> {
            result = co_await vantrel::runProgram(std::move(run));
        }(std::move(run), result);
    });
    // The main loop as the app runs it: asleep until a source wakes it.
    while (!result)
        g_main_context_iteration(nullptr, TRUE);
    return result->succeeded();
}

double milliseconds(std::function<bool()> const& once)
{
    auto start = Clock::now();
    if (!once()) {
        std::fprintf(stderr, "a run failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    if (runs < 1)
        runs = 200;
    std::string const script = "printf '__VTPATH__%s__VTEND__' \"$PATH\"";
    Program const programs[] = {
        { "/bin/true", "/bin/true", {} },
        { "login shell", vantrel::Shell::loginShell(), { "-lc", script } },
    };
    // Budget for how much later than the floor the runner may see a child's end.
    constexpr double budget = 5;

    // One round first: the main loop, the pool and the login shell's answer are set up once.
    for (auto const& program : programs)
        spawnAndWait(program) && captured(program) && awaited(program);
    int descriptorsBefore = vantrel::testing::openDescriptorCount();
    bool fine = true;
    std::printf("%d runs of each, alternating\n", runs);
    for (auto const& program : programs) {
        std::vector<double> floor, blocking, mainLoop;
        for (int i = 0; i < runs; ++i) {
            floor.push_back(milliseconds([&] { return spawnAndWait(program); }));
            blocking.push_back(milliseconds([&] { return captured(program); }));
            mainLoop.push_back(milliseconds([&] { return awaited(program); }));
        }
        double bare = vantrel::bench::median(floor);
        double capture = vantrel::bench::median(blocking);
        double await = vantrel::bench::median(mainLoop);
        std::printf("%s (%s)\n", program.name, program.executable.c_str());
        std::printf("  median posix_spawn + read + waitpid:  %.3f ms\n", bare);
        std::printf("  median Shell::capture:                %.3f ms (%.3f ms later)\n", capture, capture - bare);
        std::printf("  median runProgram on the main loop:   %.3f ms (%.3f ms later)\n", await, await - bare);
        fine = fine && capture - bare <= budget && await - bare <= budget;
    }
    int descriptorsAfter = vantrel::testing::openDescriptorCount();
    auto zombies = vantrel::testing::zombieChildren().size();
    std::printf("open descriptors before / after:        %d / %d\n", descriptorsBefore, descriptorsAfter);
    std::printf("unreaped children after the runs:       %zu\n", zombies);
    fine = fine && descriptorsBefore == descriptorsAfter && zombies == 0;
    std::printf("%s (budget %.0f ms after the floor)\n", fine ? "within budget" : "OVER BUDGET OR LEAKING", budget);
    vantrel::background::drain();
    return fine ? 0 : 1;
}
