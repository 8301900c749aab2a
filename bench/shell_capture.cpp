// What the command runner costs over starting and waiting for the same program directly, and
// whether many runs leave descriptors or zombies behind.
#include "core/engine/Shell.h"
#include "support/Processes.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Times each call of once and returns the middle sample, index 100 of 200. The first failure ends
// the program, so no failed run enters the median. It needs at least one run, because the index is
// not valid for an empty list; main sees to that.
double medianMilliseconds(int runs, std::function<bool()> const& once)
{
    std::vector<double> samples;
    samples.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        if (!once()) {
            std::fprintf(stderr, "run %d failed\n", i);
            std::exit(1);
        }
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// True only for a normal exit with status 0. The program is given as a path, since posix_spawn
// does not search PATH, and waitpid reaps the child, so the bare runs add nothing to the zombie
// count taken later.
bool spawnAndWait(char const* program)
{
    char* argv[] = { const_cast<char*>(program), nullptr };
    pid_t pid;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    // atoi gives 0 for text that is not a number, so that falls back to 200 too.
    if (runs < 1)
        runs = 200;
    char const* program = "/bin/true";
    std::string const path = "/usr/bin:/bin";

    // Counted before both series and again after them, so a descriptor left open by either shows
    // as a difference.
    int descriptorsBefore = vantrel::testing::openDescriptorCount();
    double bare = medianMilliseconds(runs, [&] { return spawnAndWait(program); });
    double captured = medianMilliseconds(runs, [&] {
        // The program prints nothing, so any captured output makes the run count as failed.
        return vantrel::Shell::capture(program, {}, 10, path, vantrel::Shell::RequireSuccess::yes) == "";
    });
    int descriptorsAfter = vantrel::testing::openDescriptorCount();
    auto zombies = vantrel::testing::zombieChildren().size();

    std::printf("runs of %s:                      %d each\n", program, runs);
    std::printf("median posix_spawn + waitpid:       %.3f ms\n", bare);
    std::printf("median Shell::capture:              %.3f ms\n", captured);
    std::printf("median overhead of Shell::capture:  %.3f ms (budget 25 ms)\n", captured - bare);
    std::printf("open descriptors before / after:    %d / %d\n", descriptorsBefore, descriptorsAfter);
    std::printf("unreaped children after the runs:   %zu\n", zombies);
    // The budget applies to the difference of the medians: 1 ms bare and 20 ms captured is 19 ms
    // and passes. Descriptor counts must be equal, so a drop fails as well.
    bool fine = captured - bare <= 25 && descriptorsBefore == descriptorsAfter && zombies == 0;
    std::printf("%s\n", fine ? "within budget" : "OVER BUDGET OR LEAKING");
    return fine ? 0 : 1;
}
