#include "engine_harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace enginetest {

fs::path engineProgram()
{
    return VANTREL_ENGINE_BINARY;
}

fs::path agentLink()
{
    return engineProgram().parent_path() / "vantrel-mcp";
}

std::string engineVersion()
{
    return VANTREL_ENGINE_VERSION;
}

mode_t modeOf(const fs::path& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}

ChildProcess::ChildProcess(const Options& options)
{
    int input[2], output[2], errors[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");

    std::vector<std::string> argv { options.name.empty() ? options.program.string() : options.name };
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> envp;
    for (const auto& [name, value] : options.environment)
        envp.push_back(name + "=" + value);
    auto argvPointers = pointers(argv);
    auto envpPointers = pointers(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int failed = ::posix_spawn(&m_pid, options.program.c_str(), &actions, &attributes, argvPointers.data(), envpPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    if (failed)
        throw std::runtime_error("posix_spawn failed for " + options.program.string());

    m_input = input[1];
    m_output.fd = output[0];
    m_errors.fd = errors[0];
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
    m_outputReader.join();
    m_errorReader.join();
    ::close(m_output.fd);
    ::close(m_errors.fd);
}

void ChildProcess::drain(Stream& stream)
{
    char buffer[4096];
    for (;;) {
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
    m_input = -1;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_status) {
        int status = 0;
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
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

std::optional<std::string> HttpResponse::header(const std::string& name) const
{
    std::string key;
    for (char c : name)
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto found = headers.find(key);
    return found == headers.end() ? std::nullopt : std::optional<std::string>(found->second);
}

nlohmann::json HttpResponse::json() const
{
    return nlohmann::json::parse(body, nullptr, false);
}

std::optional<HttpResponse> httpRequest(int port, const std::string& method, const std::string& path, const Headers& headers)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit { 20, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    request += "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);

    std::string raw;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        raw.append(buffer, static_cast<size_t>(got));
    ::close(fd);

    size_t headEnd = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos)
        return std::nullopt;
    HttpResponse response;
    response.status = std::stoi(raw.substr(9, 3));
    response.body = raw.substr(headEnd + 4);
    size_t line = raw.find("\r\n") + 2;
    while (line < headEnd) {
        size_t end = raw.find("\r\n", line);
        std::string field = raw.substr(line, end - line);
        size_t colon = field.find(':');
        std::string name;
        for (char c : field.substr(0, colon))
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t value = field.find_first_not_of(' ', colon + 1);
        response.headers[name] = value == std::string::npos ? "" : field.substr(value);
        line = end + 2;
    }
    return response;
}

RunningEngine::RunningEngine(Environment environment)
{
    environment.emplace("VANTREL_STUDIO_TOKEN", token);
    environment.emplace("VANTREL_STUDIO_ALLOWED_ORIGINS", "vantrel-app://app");
    m_process = std::make_unique<ChildProcess>(ChildProcess::Options {
        engineProgram(), "", { "--host", "127.0.0.1", "--port", "0" }, environment });
    if (!m_process->waitForOutput("listening on http://127.0.0.1:"))
        throw std::runtime_error("the engine did not start: " + m_process->errors());
    m_process->waitForOutput("\n");
    std::smatch match;
    std::string output = m_process->output();
    if (!std::regex_search(output, match, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)")))
        throw std::runtime_error("no port in: " + output);
    m_port = std::stoi(match[1]);
}

std::optional<HttpResponse> RunningEngine::get(const std::string& path, Headers headers) const
{
    headers.emplace_back("Authorization", std::string("Bearer ") + token);
    return httpRequest(m_port, "GET", path, headers);
}

int freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

CommandResult runEngine(const std::vector<std::string>& arguments, const Environment& environment)
{
    ChildProcess process({ engineProgram(), "", arguments, environment });
    CommandResult result;
    result.status = process.wait().value_or(-1);
    process.waitForClose();
    result.output = process.output();
    result.errors = process.errors();
    std::string last;
    size_t start = 0;
    for (size_t end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end > start)
            last = result.output.substr(start, end - start);
    }
    if (start < result.output.size())
        last = result.output.substr(start);
    result.answer = nlohmann::json::parse(last, nullptr, false);
    if (result.answer.is_discarded())
        result.answer = nullptr;
    return result;
}

}
