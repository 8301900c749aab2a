#include "core/services/AgentProcess.h"

#include "core/runtime/MainLoop.h"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

extern char** environ;

namespace vantrel {

namespace {

// One running child: its exit watch and the two output readers, all on the main loop. It is
// finished when all three have ended, and freed then.
struct Child {
    pid_t pid = -1;
    int pidfd = -1;
    std::string output[2];
    int pending = 3;
    bool exited = false;
    int status = 0;
    std::function<void(CommandResult)> done;
};

std::set<Child*>& runningChildren()
{
    static std::set<Child*> children;
    return children;
}

void oneEnded(Child* child)
{
    if (--child->pending > 0)
        return;
    runningChildren().erase(child);
    if (child->pidfd >= 0)
        close(child->pidfd);
    auto done = std::move(child->done);
    CommandResult result { child->status, repairedUtf8(child->output[0]), repairedUtf8(child->output[1]) };
    delete child;
    done(std::move(result));
}

struct Reader {
    Child* child;
    int index;
};

void readOutput(Child* child, int index, int descriptor)
{
    auto* reader = new Reader { child, index };
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, descriptor, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint descriptor, GIOCondition, gpointer data) -> gboolean {
            auto* reader = static_cast<Reader*>(data);
            char buffer[65536];
            ssize_t got = read(descriptor, buffer, sizeof buffer);
            if (got > 0) {
                reader->child->output[reader->index].append(buffer, static_cast<size_t>(got));
                return G_SOURCE_CONTINUE;
            }
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                return G_SOURCE_CONTINUE;
            close(descriptor);
            oneEnded(reader->child);
            return G_SOURCE_REMOVE;
        },
        reader, [](gpointer data) { delete static_cast<Reader*>(data); });
}

void reaped(Child* child, int status)
{
    child->exited = true;
    child->status = status;
    oneEnded(child);
}

void watchExit(Child* child)
{
    if (child->pidfd >= 0) {
        g_unix_fd_add(child->pidfd, G_IO_IN, [](gint descriptor, GIOCondition, gpointer data) -> gboolean {
            siginfo_t info {};
            int result;
            do
                result = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(descriptor), &info, WEXITED | WNOHANG);
            while (result < 0 && errno == EINTR);
            if (result == 0 && info.si_pid == 0)
                return G_SOURCE_CONTINUE;
            // An exit code for a normal end, the signal's number for an end by a signal.
            reaped(static_cast<Child*>(data), result == 0 ? info.si_status : -1);
            return G_SOURCE_REMOVE;
        }, child);
        return;
    }
    // Kernels without process descriptors: GLib's child watch reaps instead.
    g_child_watch_add(child->pid, [](GPid, gint waitStatus, gpointer data) {
        int status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : -1;
        reaped(static_cast<Child*>(data), status);
    }, child);
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& string : strings)
        result.push_back(string.data());
    result.push_back(nullptr);
    return result;
}

// Starts the child in a session of its own with default signal handling, nothing of the app's open
// but the three standard descriptors; gives 0 and its id, or the error number.
int spawnChild(ProgramRun& run, int output, int errorOutput, pid_t& pid)
{
    std::vector<std::string> argumentStrings { run.executable };
    argumentStrings.insert(argumentStrings.end(), run.arguments.begin(), run.arguments.end());
    auto argv = pointers(argumentStrings);
    auto envp = pointers(run.environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorOutput, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    int error = posix_spawn(&pid, run.executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

} // namespace

void startProgram(ProgramRun run, std::function<void(CommandResult)> done)
{
    auto failed = [&](int error) {
        CommandResult result { -1, {}, "Couldn't run " + run.executable + ": " + std::strerror(error) };
        dispatch([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    };
    int output[2], errorOutput[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return failed(errno);
    if (pipe2(errorOutput, O_CLOEXEC) != 0) {
        int error = errno;
        close(output[0]);
        close(output[1]);
        return failed(error);
    }
    pid_t pid = -1;
    int error = spawnChild(run, output[1], errorOutput[1], pid);
    close(output[1]);
    close(errorOutput[1]);
    if (error != 0) {
        close(output[0]);
        close(errorOutput[0]);
        return failed(error);
    }

    auto* child = new Child;
    child->pid = pid;
    child->pidfd = static_cast<int>(syscall(SYS_pidfd_open, child->pid, 0));
    if (child->pidfd >= 0)
        fcntl(child->pidfd, F_SETFD, FD_CLOEXEC);
    child->done = std::move(done);
    runningChildren().insert(child);
    g_unix_set_fd_nonblocking(output[0], TRUE, nullptr);
    g_unix_set_fd_nonblocking(errorOutput[0], TRUE, nullptr);
    readOutput(child, 0, output[0]);
    readOutput(child, 1, errorOutput[0]);
    watchExit(child);
}

void endRunningPrograms()
{
    for (Child* child : runningChildren()) {
        if (child->exited)
            continue;
        kill(-child->pid, SIGTERM);
        if (child->pidfd >= 0)
            syscall(SYS_pidfd_send_signal, child->pidfd, SIGTERM, nullptr, 0);
    }
}

Task<int> runWithPkexec(std::string command)
{
    ProgramRun run;
    run.executable = "/usr/bin/pkexec";
    run.arguments = { "/bin/sh", "-c", std::move(command) };
    for (char** entry = environ; entry && *entry; ++entry)
        run.environment.emplace_back(*entry);
    auto result = co_await runProgram(std::move(run));
    co_return result.status;
}

std::string repairedUtf8(std::string const& bytes)
{
    g_autofree char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return valid ? std::string(valid) : std::string();
}

} // namespace vantrel
