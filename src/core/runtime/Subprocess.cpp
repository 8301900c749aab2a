#include "core/runtime/Subprocess.h"

#include "core/runtime/Files.h"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace vantrel {

namespace {

struct ExitWatch {
    std::shared_ptr<Subprocess> process;
    std::function<void(pid_t)> onExit;
};

int statusFromSignalInfo(siginfo_t const& info)
{
    // An exit code for a normal end, the signal's number for an end by signal.
    return info.si_status;
}

// Runs in the forked child, where only async-signal-safe calls are allowed: everything it needs
// was prepared by the parent.
[[noreturn]] void becomeCommand(char const* executable, char* const* argv, char* const* envp, int input, int output,
    int errors, int report, bool ownSession, int parentDeathSignal, pid_t parent, char const* directory,
    std::string const& directoryFailure)
{
    if (ownSession)
        setsid();
    // An app that ended before this point sends nothing any more, so that is checked once it is set.
    if (parentDeathSignal && (prctl(PR_SET_PDEATHSIG, parentDeathSignal) != 0 || getppid() != parent))
        _exit(127);

    // Handlers and ignored signals of the app must not reach the engine; the mask is opened only
    // once the dispositions are back to their defaults.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP)
            sigaction(number, &defaults, nullptr);
    }

    // Every descriptor given was moved above the standard three by the parent, so none of these
    // duplications overwrites another's source.
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);

    if (directory && chdir(directory) != 0) {
        char const* reason = strerrordesc_np(errno);
        (void)writeAll(STDERR_FILENO, directoryFailure);
        (void)writeAll(STDERR_FILENO, ": ");
        (void)writeAll(STDERR_FILENO, reason);
        (void)writeAll(STDERR_FILENO, "\n");
        _exit(127);
    }

    // Nothing the app has open may leak into the engine: every descriptor above the standard three
    // closes at exec (the report pipe too, which tells the parent the exec happened).
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        rlimit limit {};
        int highest = 65536;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            highest = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
        for (int descriptor = 3; descriptor < highest; ++descriptor)
            fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    }

    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(executable, argv, envp);

    int error = errno;
    (void)writeAll(report, std::string_view(reinterpret_cast<char const*>(&error), sizeof error));
    _exit(127);
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& string : strings)
        result.push_back(string.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

bool isExecutableFile(std::string const& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

Result<pid_t> Subprocess::start(Command const& command)
{
    std::vector<std::string> argumentStrings { command.programName.empty() ? command.executable : command.programName };
    argumentStrings.insert(argumentStrings.end(), command.arguments.begin(), command.arguments.end());
    auto environmentStrings = environmentEntries(command.environment);
    auto argv = pointers(argumentStrings);
    auto envp = pointers(environmentStrings);
    std::string directory = command.workingDirectory ? command.workingDirectory->string() : std::string();

    // The child moves the descriptors onto 0, 1 and 2; each must start above them.
    std::vector<int> opened;
    auto closeOpened = [&] {
        for (int descriptor : opened)
            close(descriptor);
    };
    auto lift = [&](int descriptor, char const* fallback, int flags) {
        int lifted = descriptor >= 0 ? fcntl(descriptor, F_DUPFD_CLOEXEC, 3) : -1;
        if (descriptor < 0) {
            int nullDevice = open(fallback, flags | O_CLOEXEC);
            lifted = nullDevice >= 0 ? fcntl(nullDevice, F_DUPFD_CLOEXEC, 3) : -1;
            if (nullDevice >= 0)
                close(nullDevice);
        }
        if (lifted >= 0)
            opened.push_back(lifted);
        return lifted;
    };
    int input = lift(command.input, "/dev/null", O_RDONLY);
    int output = lift(command.output, "/dev/null", O_WRONLY);
    int errors = command.errors >= 0 ? lift(command.errors, "/dev/null", O_WRONLY) : output;
    if (input < 0 || output < 0 || errors < 0) {
        int error = errno;
        closeOpened();
        return Error { std::strerror(error) };
    }

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        int error = errno;
        closeOpened();
        return Error { std::strerror(error) };
    }

    // Signals stay blocked across the fork so that none reaches the child through the app's
    // handlers before it has reset them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t const parent = getpid();
    pid_t pid = fork();
    if (pid == 0)
        becomeCommand(command.executable.c_str(), argv.data(), envp.data(), input, output, errors, report[1],
            command.ownSession, command.parentDeathSignal, parent, command.workingDirectory ? directory.c_str() : nullptr,
            command.workingDirectoryFailure);
    int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(report[1]);
    closeOpened();
    if (pid < 0) {
        close(report[0]);
        return Error { std::strerror(forkError) };
    }

    int childError = 0;
    ssize_t got;
    do
        got = read(report[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        // The exec failed; the child is ours alone to reap, no watch exists yet.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        return Error { std::strerror(childError) };
    }
    return pid;
}

Result<std::shared_ptr<Subprocess>> Subprocess::spawn(Command const& command, std::function<void(pid_t)> onExit)
{
    auto started = start(command);
    if (!started)
        return Error { started.error() };
    pid_t const pid = *started;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0)
        fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    std::shared_ptr<Subprocess> process(new Subprocess(pid, pidfd, command.ownSession));
    process->watch(process, std::move(onExit));
    return process;
}

Subprocess::~Subprocess()
{
    if (m_pidfd >= 0)
        close(m_pidfd);
}

void Subprocess::reaped(int status)
{
    m_status = status;
    m_exited.complete();
}

void Subprocess::watch(std::shared_ptr<Subprocess> const& self, std::function<void(pid_t)> onExit)
{
    auto* data = new ExitWatch { self, std::move(onExit) };
    auto release = [](gpointer pointer) { delete static_cast<ExitWatch*>(pointer); };

    if (m_pidfd >= 0) {
        g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, m_pidfd, G_IO_IN,
            [](gint descriptor, GIOCondition, gpointer pointer) -> gboolean {
                auto* watch = static_cast<ExitWatch*>(pointer);
                siginfo_t info {};
                int result;
                do
                    result = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(descriptor), &info, WEXITED | WNOHANG);
                while (result < 0 && errno == EINTR);
                if (result == 0 && info.si_pid == 0)
                    return G_SOURCE_CONTINUE;
                watch->process->reaped(result == 0 ? statusFromSignalInfo(info) : -1);
                if (watch->onExit)
                    watch->onExit(watch->process->id());
                return G_SOURCE_REMOVE;
            },
            data, release);
        return;
    }

    // Kernels without process descriptors: GLib's child watch reaps instead.
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, m_pid,
        [](GPid, gint waitStatus, gpointer pointer) {
            auto* watch = static_cast<ExitWatch*>(pointer);
            int status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : -1;
            watch->process->reaped(status);
            if (watch->onExit)
                watch->onExit(watch->process->id());
        },
        data, release);
}

bool Subprocess::isRunning() const
{
    if (m_status)
        return false;
    siginfo_t info {};
    int result;
    do {
        if (m_pidfd >= 0)
            result = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidfd), &info, WEXITED | WNOHANG | WNOWAIT);
        else
            result = waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    // An error means the process is already reaped.
    return result == 0 && info.si_pid == 0;
}

bool Subprocess::waitForExitBlocking(std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (m_pidfd >= 0) {
            pollfd entry { m_pidfd, POLLIN, 0 };
            poll(&entry, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
    }
    return true;
}

void Subprocess::signal(int number) const
{
    // Once reaped, the id may already belong to someone else.
    if (m_status)
        return;
    if (m_leadsGroup && m_pid > 1)
        kill(-m_pid, number);
    if (m_pidfd >= 0)
        syscall(SYS_pidfd_send_signal, m_pidfd, number, nullptr, 0);
    else
        kill(m_pid, number);
}

} // namespace vantrel
