/*
 * Runs a program with its three standard streams on pipes and lets a test talk to it and wait for
 * what it prints. Two reader threads move the output pipes into text buffers under one shared lock
 * and wake the waiting methods through one condition variable, so the child is not held up by a
 * full pipe while the test is busy elsewhere. The exit status is collected separately by polling
 * and kept once found, which also tells the destructor whether a kill is still needed.
 */
#include "support/ChildProcess.h"

#include "core/runtime/Subprocess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel::testing {

using namespace std::chrono_literals;

ChildProcess::ChildProcess(const Options& options)
{
    int input[2], output[2], errors[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");

    Subprocess::Command command;
    command.executable = options.program.string();
    command.programName = options.name;
    command.arguments = options.arguments;
    command.environment = options.environment;
    command.input = input[0];
    command.output = output[1];
    command.errors = errors[1];
    // The child's ends are closed right after this, started or not: while this process held a
    // write end, the readers would never see the end of a stream.
    auto started = Subprocess::start(command);
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    if (!started)
        throw std::runtime_error("could not start " + options.program.string() + ": " + started.error());
    m_pid = *started;

    m_input = input[1];
    m_output.fd = output[0];
    m_errors.fd = errors[0];
    // The descriptors are set before the threads start, because drain reads them without the lock.
    m_outputReader = std::thread([this] { drain(m_output); });
    m_errorReader = std::thread([this] { drain(m_errors); });
}

ChildProcess::~ChildProcess()
{
    if (!m_status) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
    closeInput();
    // A reader returns only at end of file or on a read error, so the joins follow the kill, and
    // the descriptors are closed once no thread uses them.
    m_outputReader.join();
    m_errorReader.join();
    ::close(m_output.fd);
    ::close(m_errors.fd);
}

void ChildProcess::drain(Stream& stream)
{
    char buffer[4096];
    for (;;) {
        // Blocks without the lock held, so the test can look at the text while the child is
        // silent.
        ssize_t got = ::read(stream.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(m_lock);
        if (got <= 0) {
            stream.closed = true;
            m_changed.notify_all();
            return;
        }
        stream.text.append(buffer, static_cast<size_t>(got));
        m_changed.notify_all();
    }
}

void ChildProcess::signal(int number) const
{
    ::kill(m_pid, number);
}

void ChildProcess::send(const std::string& text)
{
    std::string_view rest = text;
    while (!rest.empty()) {
        // A pipe may take less than it is offered: if 4096 of 10000 bytes go in, the next round
        // offers the remaining 5904.
        ssize_t written = ::write(m_input, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return;
        rest.remove_prefix(static_cast<size_t>(written));
    }
}

void ChildProcess::closeInput()
{
    if (m_input >= 0)
        ::close(m_input);
    // Makes a second call do nothing, such as the destructor's after the test's own.
    m_input = -1;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_status) {
        int status = 0;
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // An exit with 3 is stored as 3, a death by SIGKILL (9) as 128 + 9 = 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    return m_status;
}

bool ChildProcess::waitFor(const Stream& stream, const std::string& text, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_lock);
    // A closed stream also ends the wait, so the text is searched once more to tell the two
    // outcomes apart.
    return m_changed.wait_for(lock, limit, [&] { return stream.text.find(text) != std::string::npos || stream.closed; })
        && stream.text.find(text) != std::string::npos;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit)
{
    return waitFor(m_output, text, limit);
}

bool ChildProcess::waitForErrors(const std::string& text, std::chrono::milliseconds limit)
{
    return waitFor(m_errors, text, limit);
}

bool ChildProcess::waitForClose(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, limit, [&] { return m_output.closed && m_errors.closed; });
}

std::optional<std::string> ChildProcess::nextLine(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_lock);
    // m_taken is the offset just past the last line handed out. With "a\nbc" the first call
    // returns "a" and moves it to 2; "bc" is never returned unless its newline arrives.
    auto complete = [&] { return m_output.text.find('\n', m_taken) != std::string::npos; };
    if (!m_changed.wait_for(lock, limit, [&] { return complete() || m_output.closed; }) || !complete())
        return std::nullopt;
    size_t end = m_output.text.find('\n', m_taken);
    std::string line = m_output.text.substr(m_taken, end - m_taken);
    m_taken = end + 1;
    return line;
}

std::string ChildProcess::output() const
{
    std::lock_guard lock(m_lock);
    return m_output.text;
}

std::string ChildProcess::errors() const
{
    std::lock_guard lock(m_lock);
    return m_errors.text;
}

std::map<std::string, std::string> inheritedEnvironment()
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos)
            variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

} // namespace vantrel::testing
