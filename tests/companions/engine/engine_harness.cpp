/*
 * Starts engine processes for the tests and speaks plain HTTP to them over loopback sockets.
 * RunningEngine lets the system choose the port, reads it from the engine's output and then sends
 * its requests through httpRequest(), which opens a new connection for each. runEngine() is for
 * commands that end by themselves: it waits for the exit and collects both output streams. Header
 * names are stored in lowercase by httpRequest() and looked up that way by HttpResponse::header(),
 * so the two must stay in step.
 */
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
    // Drops the file type and keeps the permission, set-id and sticky bits: a regular file with
    // 0100600 gives 0600.
    return info.st_mode & 07777;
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

// The caller owns the returned descriptor and has to close it.
int connectToLoopback(int port)
{
    // Close-on-exec keeps the socket out of programs started later; a copy held there would keep
    // the connection open after the test closes its own.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks for "Connection: close" and reads until the stream ends, so the body is simply what follows
// the empty line; lengths and chunks are not decoded. Gives nothing when the connection fails or
// the head is incomplete.
std::optional<HttpResponse> httpRequest(int port, const std::string& method, const std::string& path, const Headers& headers)
{
    int fd = connectToLoopback(port);
    if (fd < 0)
        return std::nullopt;
    // Bounds each single receive, not the whole exchange.
    timeval limit { 20, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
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
    // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 401" gives 401.
    response.status = std::stoi(raw.substr(9, 3));
    response.body = raw.substr(headEnd + 4);
    size_t line = raw.find("\r\n") + 2;
    // The last field ends exactly at headEnd, so its line break is found and the step of 2 takes
    // line past headEnd, which ends the loop.
    while (line < headEnd) {
        size_t end = raw.find("\r\n", line);
        std::string field = raw.substr(line, end - line);
        size_t colon = field.find(':');
        std::string name;
        for (char c : field.substr(0, colon))
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t value = field.find_first_not_of(' ', colon + 1);
        // When a name comes twice, the later value replaces the earlier one.
        response.headers[name] = value == std::string::npos ? "" : field.substr(value);
        line = end + 2;
    }
    return response;
}

RunningEngine::RunningEngine(Environment environment)
{
    // emplace adds a value only when the name is absent, so a test can pass its own token or
    // origins.
    environment.emplace("VANTREL_STUDIO_TOKEN", token);
    environment.emplace("VANTREL_STUDIO_ALLOWED_ORIGINS", "vantrel-app://app");
    m_process = std::make_unique<ChildProcess>(ChildProcess::Options {
        engineProgram(), "", { "--host", "127.0.0.1", "--port", "0" }, environment });
    if (!m_process->waitForOutput("listening on http://127.0.0.1:"))
        throw std::runtime_error("the engine did not start: " + m_process->errors());
    // Output can arrive in pieces, and the text awaited above stops just before the port; the line
    // break is awaited so that the digits are complete.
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
    // The port stays 0, which makes bind pick a free one; getsockname then tells which. Closing
    // the socket ends the hold on it.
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
    // A missing exit status becomes -1, which differs from the 0 of success.
    result.status = process.wait().value_or(-1);
    process.waitForClose();
    result.output = process.output();
    result.errors = process.errors();
    std::string last;
    size_t start = 0;
    // Finds the last line with text in it. For "a\n\nb\n" it takes "a", skips the empty line where
    // end equals start, and ends with "b"; a tail without a line break is taken after the loop.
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
