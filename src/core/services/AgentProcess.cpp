/*
 * Runs child programs from coroutines on the main loop without blocking it, and gathers their
 * status and output. runProgram makes two pipes, spawns the child, puts it on a process-wide list,
 * and waits for the exit and then for the end of both pipes, which a drain reads meanwhile.
 * endRunningPrograms walks the same list to signal what is left, and runWithPkexec is a runProgram
 * call around a shell command. The list has no lock, so all of this belongs on one thread.
 */
#include "core/services/AgentProcess.h"

#include "core/runtime/Async.h"
#include "core/runtime/Subprocess.h"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

extern char** environ;

namespace vantrel {

namespace {

// Reads a child's two outputs on the main loop until both are closed.
class OutputDrain {
public:
    // Each pipe has its own main loop source, whose callback data points into m_readers. The drain
    // must keep its address while a source lives, hence no copying.
    OutputDrain(int output, int errors)
        : m_descriptors { output, errors }
    {
        for (int index = 0; index < 2; ++index) {
            g_unix_set_fd_nonblocking(m_descriptors[index], TRUE, nullptr);
            m_readers[index] = { this, index };
            m_sources[index] = g_unix_fd_add(m_descriptors[index], GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                [](gint, GIOCondition, gpointer data) -> gboolean {
                    auto* reader = static_cast<Reader*>(data);
                    return reader->drain->read(reader->index);
                },
                &m_readers[index]);
        }
    }
    OutputDrain(OutputDrain const&) = delete;
    OutputDrain& operator=(OutputDrain const&) = delete;
    ~OutputDrain()
    {
        for (int index = 0; index < 2; ++index)
            finish(index);
    }

    Completion closed;
    std::string text[2];

private:
    struct Reader {
        OutputDrain* drain = nullptr;
        int index = 0;
    };

    gboolean read(int index)
    {
        char buffer[65536];
        ssize_t got = ::read(m_descriptors[index], buffer, sizeof buffer);
        if (got > 0) {
            text[index].append(buffer, static_cast<size_t>(got));
            return G_SOURCE_CONTINUE;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return G_SOURCE_CONTINUE;
        // End of file and lasting read errors both land here. G_SOURCE_REMOVE already drops the
        // source, so its id is cleared first to keep finish from removing it again.
        m_sources[index] = 0;
        finish(index);
        if (m_descriptors[0] < 0 && m_descriptors[1] < 0)
            closed.complete();
        return G_SOURCE_REMOVE;
    }

    // May run twice for one index: a zero source id and a descriptor of -1 mark what is already
    // released, so the destructor skips a pipe that read has finished.
    void finish(int index)
    {
        if (m_sources[index])
            g_source_remove(std::exchange(m_sources[index], 0));
        if (m_descriptors[index] >= 0)
            close(std::exchange(m_descriptors[index], -1));
    }

    int m_descriptors[2];
    guint m_sources[2] = { 0, 0 };
    Reader m_readers[2];
};

std::vector<std::weak_ptr<Subprocess>>& runningPrograms()
{
    static std::vector<std::weak_ptr<Subprocess>> running;
    return running;
}

// Keeps the child on the list of running programs while its task waits for it; a task that goes
// away before the child has ended takes the child with it.
struct RunningProgram {
    std::shared_ptr<Subprocess> process;

    explicit RunningProgram(std::shared_ptr<Subprocess> started)
        : process(std::move(started))
    {
        runningPrograms().push_back(process);
    }
    RunningProgram(RunningProgram const&) = delete;
    RunningProgram& operator=(RunningProgram const&) = delete;
    ~RunningProgram()
    {
        // Entries whose process object is already gone are swept out along with this one.
        std::erase_if(runningPrograms(), [&](auto const& entry) {
            auto other = entry.lock();
            return !other || other == process;
        });
        if (process->isRunning())
            process->signal(SIGTERM);
    }
};

} // namespace

Task<CommandResult> runProgram(ProgramRun run)
{
    auto failed = [&](std::string const& reason) {
        return CommandResult { -1, {}, "Couldn't run " + run.executable + ": " + reason };
    };
    int output[2], errors[2];
    // Close-on-exec keeps these ends out of other children; one that inherited a write end would
    // hold back the end of file.
    if (pipe2(output, O_CLOEXEC) != 0)
        co_return failed(std::strerror(errno));
    if (pipe2(errors, O_CLOEXEC) != 0) {
        // Kept before the closes, which may overwrite errno.
        int error = errno;
        close(output[0]);
        close(output[1]);
        co_return failed(std::strerror(error));
    }

    Subprocess::Command command;
    command.executable = run.executable;
    command.arguments = run.arguments;
    for (auto const& entry : run.environment) {
        auto equals = entry.find('=');
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c"; an entry
        // without '=' is left out.
        if (equals != std::string::npos)
            command.environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    command.output = output[1];
    command.errors = errors[1];
    command.ownSession = true;
    auto spawned = Subprocess::spawn(command);
    // The parent's write ends must go, or the pipes would never reach end of file and the wait on
    // the drain would not end.
    close(output[1]);
    close(errors[1]);
    if (!spawned) {
        close(output[0]);
        close(errors[0]);
        co_return failed(spawned.error());
    }

    RunningProgram running(std::move(spawned.value()));
    OutputDrain drain(output[0], errors[0]);
    // Output is read during this wait too. The second wait can outlast the child, since a
    // grandchild that inherited an output keeps its pipe open.
    co_await running.process->exited().wait();
    co_await drain.closed.wait();
    co_return CommandResult { running.process->terminationStatus().value_or(-1), repairedUtf8(drain.text[0]),
        repairedUtf8(drain.text[1]) };
}

void endRunningPrograms()
{
    for (auto const& entry : runningPrograms()) {
        if (auto process = entry.lock(); process && process->isRunning())
            process->signal(SIGTERM);
    }
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

Task<int> runWithPkexec(std::string command)
{
    ProgramRun run;
    run.executable = "/usr/bin/pkexec";
    // The command is a single argument that the shell parses, so callers must quote the paths
    // inside it.
    run.arguments = { "/bin/sh", "-c", std::move(command) };
    run.environment = currentEnvironment();
    auto result = co_await runProgram(std::move(run));
    co_return result.status;
}

std::string repairedUtf8(std::string const& bytes)
{
    // The bytes 'a', 0xFF, 'b' become 'a', U+FFFD, 'b'. A NUL is replaced as well, so building the
    // string from a C pointer cuts nothing off.
    g_autofree char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return valid ? std::string(valid) : std::string();
}

} // namespace vantrel
