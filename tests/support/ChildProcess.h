#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testing {

// A program run as a child of the test, with its standard streams on pipes that the test reads as
// they fill. A child still running when the object goes is killed and reaped.
class ChildProcess {
public:
    using Environment = std::map<std::string, std::string>;
    // Generous, for a loaded two-core machine; nothing is timed, these only bound a hang.
    static constexpr std::chrono::milliseconds patience { 20000 };

    struct Options {
        std::filesystem::path program;
        std::string name;
        std::vector<std::string> arguments;
        Environment environment;
    };

    explicit ChildProcess(const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    void signal(int number) const;
    void send(const std::string& text);
    void closeInput();

    // The exit status, 128 + the signal number for a killed process, or nothing on a hang.
    std::optional<int> wait(std::chrono::milliseconds limit = patience);
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = patience);
    bool waitForErrors(const std::string& text, std::chrono::milliseconds limit = patience);
    // Until the child has closed both of its output streams.
    bool waitForClose(std::chrono::milliseconds limit = patience);
    // The next complete line of standard output not yet taken.
    std::optional<std::string> nextLine(std::chrono::milliseconds limit = patience);

    std::string output() const;
    std::string errors() const;

private:
    struct Stream {
        int fd = -1;
        std::string text;
        bool closed = false;
    };
    void drain(Stream& stream);
    bool waitFor(const Stream& stream, const std::string& text, std::chrono::milliseconds limit);

    pid_t m_pid = -1;
    int m_input = -1;
    std::optional<int> m_status;
    Stream m_output;
    Stream m_errors;
    size_t m_taken = 0;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::thread m_outputReader;
    std::thread m_errorReader;
};

// This process's environment, for a child that runs with it and a few changes.
std::map<std::string, std::string> inheritedEnvironment();

} // namespace vantrel::testing
