#include "core/engine/Shell.h"

#include "core/engine/CommandOutput.h"
#include "core/runtime/Async.h"
#include "core/runtime/Files.h"
#include "core/runtime/Subprocess.h"
#include "core/runtime/Text.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace vantrel::Shell {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto pollInterval = 20ms;
constexpr auto terminationGrace = 1s;
constexpr auto outputGrace = 2s;

constexpr char const* systemPATH = "/usr/bin:/bin:/usr/sbin:/sbin";
constexpr std::string_view startMarker = "__VTPATH__";
constexpr std::string_view endMarker = "__VTEND__";

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// A pipe end that landed on 0, 1 or 2 (because the app runs with one of those closed) would be
// clobbered by the child's own standard streams before it is duplicated onto them.
bool moveAboveStandardStreams(FileDescriptor& descriptor)
{
    if (descriptor.get() > STDERR_FILENO)
        return true;
    int moved = fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        return false;
    descriptor = FileDescriptor(moved);
    return true;
}

// The direct child. Whatever way a run ends, the child is reaped before this goes away: a child that
// is still running then is killed first, so no zombie and no stray process outlives the run.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid)
        : m_pid(pid)
    {
    }
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;
    ~ChildProcess()
    {
        if (hasExited())
            return;
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
    }

    bool hasExited()
    {
        if (m_exited)
            return true;
        int status = 0;
        pid_t result;
        do
            result = waitpid(m_pid, &status, WNOHANG);
        while (result < 0 && errno == EINTR);
        if (result == m_pid) {
            m_exited = true;
            m_succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        } else if (result < 0) {
            // Someone else reaped it (the app ignores SIGCHLD, or another thread waits for any
            // child); its status is lost, so it does not count as a success.
            m_exited = true;
        }
        return m_exited;
    }

    bool succeeded() const { return m_succeeded; }
    void terminate() { kill(m_pid, SIGTERM); }

private:
    pid_t m_pid;
    bool m_exited = false;
    bool m_succeeded = false;
};

// Drains the child's output on a thread of its own until end of file. A grandchild may keep the
// pipe open long after the run has given up, so the reader can be told to stop; it never outlives
// the run, and neither does its end of the pipe.
class OutputReader {
public:
    explicit OutputReader(FileDescriptor pipe)
        : m_pipe(std::move(pipe))
        , m_cancel(eventfd(0, EFD_CLOEXEC))
    {
        if (m_cancel.get() < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
        m_thread = std::thread([this] { run(); });
    }
    OutputReader(OutputReader const&) = delete;
    OutputReader& operator=(OutputReader const&) = delete;
    ~OutputReader()
    {
        uint64_t one = 1;
        [[maybe_unused]] auto written = write(m_cancel.get(), &one, sizeof one);
        m_thread.join();
    }

    bool waitForEnd(Clock::duration limit)
    {
        std::unique_lock lock(m_mutex);
        return m_ended.wait_for(lock, limit, [this] { return m_atEnd; });
    }

    // Only after waitForEnd has returned true.
    std::string const& output() const { return m_data; }

private:
    void run()
    {
        // Kept up to a fixed size and drained to the end beyond it: the child must not stall on a
        // full pipe, and a tool that prints without end must not fill the app's memory.
        CommandOutput data;
        char buffer[65536];
        pollfd watched[2] = { { m_pipe.get(), POLLIN, 0 }, { m_cancel.get(), POLLIN, 0 } };
        for (;;) {
            if (poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[1].revents)
                return;
            if (!watched[0].revents)
                continue;
            ssize_t count = read(m_pipe.get(), buffer, sizeof buffer);
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (count <= 0)
                break;
            data.append(std::string_view(buffer, static_cast<size_t>(count)));
        }
        std::lock_guard lock(m_mutex);
        m_data = data.bytes();
        m_atEnd = true;
        m_ended.notify_all();
    }

    FileDescriptor m_pipe;
    FileDescriptor m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_atEnd = false;
    std::string m_data;
    std::thread m_thread;
};

// The app's environment as it is at this moment, with PATH replaced and colours switched off.
std::map<std::string, std::string> childEnvironment(std::string const& path)
{
    std::map<std::string, std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos || text.starts_with("PATH=") || text.starts_with("NO_COLOR="))
            continue;
        entries.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    entries["PATH"] = path;
    entries["NO_COLOR"] = "1";
    return entries;
}

Clock::time_point deadlineAfter(double seconds)
{
    // A century stands in for "no limit"; it keeps the clock arithmetic from overflowing.
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    if (!(seconds > 0))
        seconds = 0;
    seconds = std::min(seconds, longest);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::vector<std::string> splitPath(std::string_view path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The markers keep the answer clear of whatever the user's login scripts print around it.
std::optional<std::string> pathBetweenMarkers(std::string_view output)
{
    auto start = output.find(startMarker);
    if (start == std::string_view::npos)
        return std::nullopt;
    start += startMarker.size();
    auto end = output.find(endMarker, start);
    if (end == std::string_view::npos)
        return std::nullopt;
    auto path = trimmed(output.substr(start, end - start));
    if (path.empty())
        return std::nullopt;
    return std::string(path);
}

std::optional<std::string> askLoginShell()
{
    std::string script = "printf '" + std::string(startMarker) + "%s" + std::string(endMarker) + "' \"$PATH\"";
    // The fixed search path keeps this run from depending on the search path it is computing.
    auto output = capture(loginShell(), { "-lc", script }, 6, std::string(systemPATH), RequireSuccess::yes);
    if (!output)
        return std::nullopt;
    return pathBetweenMarkers(*output);
}

std::optional<std::string> shellFromPasswordDatabase()
{
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    int error;
    while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found || !found->pw_shell || found->pw_shell[0] != '/')
        return std::nullopt;
    return std::string(found->pw_shell);
}

} // namespace

std::optional<std::string> capture(std::string const& executable, std::vector<std::string> const& arguments,
    double timeoutSeconds, std::optional<std::string> const& path, RequireSuccess requireSuccess)
{
    auto environment = childEnvironment(path ? *path : toolPATH());

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    if (!moveAboveStandardStreams(readEnd) || !moveAboveStandardStreams(writeEnd))
        return std::nullopt;

    // The child gets its input from the null device and nothing of the app's open but the pipe.
    Subprocess::Command command;
    command.executable = executable;
    command.arguments = arguments;
    command.environment = std::move(environment);
    command.output = writeEnd.get();
    auto pid = Subprocess::start(command);
    // The child holds its own copy; ours must go, or the reader would never see end of file.
    writeEnd.reset();
    if (!pid)
        return std::nullopt;
    ChildProcess child(*pid);

    std::optional<OutputReader> reader;
    try {
        reader.emplace(std::move(readEnd));
    } catch (std::system_error const&) {
        return std::nullopt;
    }

    // Polling rather than waiting enforces the time limit without yet another thread.
    auto deadline = deadlineAfter(timeoutSeconds);
    // A program ending gives up waiting: its background runs must not hold the exit up.
    while (!child.hasExited() && Clock::now() < deadline && !background::draining())
        std::this_thread::sleep_for(pollInterval);

    if (!child.hasExited()) {
        // Only the direct child is asked to stop; whatever it printed is discarded.
        child.terminate();
        reader->waitForEnd(terminationGrace);
        return std::nullopt;
    }
    if (!reader->waitForEnd(outputGrace))
        return std::nullopt;
    if (requireSuccess == RequireSuccess::yes && !child.succeeded())
        return std::nullopt;
    return decodeUTF8(reader->output());
}

std::optional<std::string> loginShellPATH()
{
    // One computation per run, however many threads ask at once: the others wait for its answer.
    // A failed or slow login shell is not tried again.
    static std::mutex lock;
    static bool computed = false;
    static std::optional<std::string> answer;
    std::lock_guard guard(lock);
    if (!computed) {
        answer = askLoginShell();
        computed = true;
    }
    return answer;
}

std::vector<std::string> extraToolDirectories()
{
    auto home = homeDirectory();
    std::vector<std::string> folders {
        (home / ".local/bin").string(),
        (home / ".claude/local").string(),
        "/home/linuxbrew/.linuxbrew/bin",
        "/usr/local/bin",
        (home / ".npm-global/bin").string(),
        (home / ".bun/bin").string(),
        (home / ".volta/bin").string(),
        (home / "bin").string(),
    };
    auto nvm = nvmBinDirectories();
    folders.insert(folders.end(), nvm.begin(), nvm.end());
    return folders;
}

std::vector<std::string> nvmBinDirectories()
{
    auto versions = homeDirectory() / ".nvm/versions/node";
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(versions, error), end; !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename().string());
    // Plain string order, newest-looking last, then reversed: "v9.11.2" sorts after "v20.11.1".
    std::sort(names.begin(), names.end());
    std::vector<std::string> folders;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        folders.push_back((versions / *name / "bin").string());
    return folders;
}

std::string toolPATH()
{
    std::vector<std::string> candidates;
    if (auto login = loginShellPATH())
        candidates = splitPath(*login);
    auto fixed = extraToolDirectories();
    candidates.insert(candidates.end(), fixed.begin(), fixed.end());
    auto own = environmentVariable("PATH");
    auto ownParts = splitPath(own && !own->empty() ? *own : systemPATH);
    candidates.insert(candidates.end(), ownParts.begin(), ownParts.end());

    std::unordered_set<std::string> seen;
    std::string joined;
    for (auto const& folder : candidates) {
        if (folder.empty() || !seen.insert(folder).second)
            continue;
        if (!joined.empty())
            joined += ':';
        joined += folder;
    }
    return joined;
}

std::optional<std::string> which(std::string const& name, std::string const& path)
{
    for (auto const& folder : splitPath(path)) {
        auto candidate = folder + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::string loginShell()
{
    if (auto shell = environmentVariable("SHELL"); shell && shell->starts_with('/'))
        return *shell;
    if (auto shell = shellFromPasswordDatabase())
        return *shell;
    return "/bin/sh";
}

} // namespace vantrel::Shell
