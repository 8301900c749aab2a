#include "server.h"

#include "llm_facts.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <httplib.h>
#include <mutex>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>

namespace engine {

namespace {

constexpr const char* jsonType = "application/json";

bool isPreflight(const httplib::Request& request)
{
    return request.method == "OPTIONS" && request.has_header("Origin") && request.has_header("Access-Control-Request-Method");
}

// The path as the log shows it: control bytes of a hostile request must not forge log lines.
std::string printable(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string errorBody(const std::string& message)
{
    return "{\"error\":\"" + message + "\"}";
}

std::string bearerToken(const std::string& header)
{
    constexpr std::string_view scheme = "bearer";
    if (header.size() <= scheme.size() || (header[scheme.size()] != ' ' && header[scheme.size()] != '\t'))
        return {};
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i])
            return {};
    }
    size_t begin = header.find_first_not_of(" \t", scheme.size());
    size_t end = header.find_last_not_of(" \t");
    return begin == std::string::npos ? std::string {} : header.substr(begin, end - begin + 1);
}

}

struct EngineServer::Impl {
    ServerOptions options;
    httplib::Server server;
    std::thread thread;
    std::future<void> finished;
    mutable std::mutex logLock;

    bool originAllowed(const std::string& origin) const
    {
        for (const auto& allowed : options.allowedOrigins) {
            if (allowed == origin)
                return true;
        }
        return false;
    }

    httplib::Server::HandlerResponse screen(const httplib::Request& request, httplib::Response& response) const
    {
        response.set_header("Cache-Control", "no-store");
        std::string origin = request.get_header_value("Origin");
        bool allowed = !origin.empty() && originAllowed(origin);
        if (request.has_header("Origin"))
            response.set_header("Vary", "Origin");
        if (allowed)
            response.set_header("Access-Control-Allow-Origin", origin);

        // A browser sends its preflight without credentials, so it is answered before the
        // token check; it grants nothing by itself, as the real request still needs the token.
        if (isPreflight(request)) {
            if (!allowed) {
                response.status = 403;
                response.set_content(errorBody("origin not allowed"), jsonType);
                return httplib::Server::HandlerResponse::Handled;
            }
            response.status = 204;
            response.set_header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
            response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
            response.set_header("Access-Control-Max-Age", "600");
            return httplib::Server::HandlerResponse::Handled;
        }

        if (!tokensEqual(bearerToken(request.get_header_value("Authorization")), options.token)) {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Bearer");
            response.set_content(errorBody("unauthorized"), jsonType);
            return httplib::Server::HandlerResponse::Handled;
        }

        bool known = request.path == "/health" || request.path == "/v1/llm/providers";
        if (known && request.method != "GET" && request.method != "HEAD") {
            response.status = 405;
            response.set_header("Allow", "GET, HEAD");
            response.set_content(errorBody("method not allowed"), jsonType);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }
};

EngineServer::EngineServer(ServerOptions options)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(options);
    Impl& impl = *m_impl;
    auto& server = impl.server;

    // The library's default shares the port with any later socket that asks (SO_REUSEPORT);
    // a second engine must fail to bind instead of silently taking half of the requests.
    server.set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_keep_alive_timeout(2);
    // Nothing the engine answers takes a body; a large one could only be an attempt to exhaust memory.
    server.set_payload_max_length(1 << 20);
    server.set_pre_routing_handler([&impl](const httplib::Request& request, httplib::Response& response) {
        return impl.screen(request, response);
    });
    server.Get("/health", [&impl](const httplib::Request&, httplib::Response& response) {
        auto facts = readLlmFacts([](const std::string& name) { return environmentValue(name.c_str()); });
        response.set_content(healthAnswer(facts, impl.options.version), jsonType);
    });
    server.Get("/v1/llm/providers", [](const httplib::Request&, httplib::Response& response) {
        auto facts = readLlmFacts([](const std::string& name) { return environmentValue(name.c_str()); });
        response.set_content(providersAnswer(facts), jsonType);
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        response.set_content(errorBody(response.status == 404 ? "not found" : "bad request"), jsonType);
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 500;
        response.set_content(errorBody("internal error"), jsonType);
    });
    // Method, path and status only: never the query, the headers or the token.
    server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        log(printable(request.method) + " " + printable(request.path) + " " + std::to_string(response.status));
    });
}

EngineServer::~EngineServer()
{
    if (m_impl->thread.joinable()) {
        m_impl->server.stop();
        m_impl->thread.join();
    }
}

Result<int> EngineServer::start()
{
    auto& impl = *m_impl;
    errno = 0;
    int port = impl.options.port;
    bool bound = port == 0 ? (port = impl.server.bind_to_any_port(impl.options.host)) > 0
                           : impl.server.bind_to_port(impl.options.host, port);
    if (!bound) {
        std::string reason = errno ? std::strerror(errno) : "the address cannot be used";
        return Failure { "couldn't listen on " + impl.options.host + " port " + std::to_string(impl.options.port) + ": " + reason };
    }
    std::promise<void> done;
    impl.finished = done.get_future();
    impl.thread = std::thread([&impl, done = std::move(done)]() mutable {
        impl.server.listen_after_bind();
        done.set_value();
    });
    return port;
}

bool EngineServer::stop()
{
    auto& impl = *m_impl;
    if (!impl.thread.joinable())
        return true;
    // The listening loop may not have started yet when a signal comes very early; keep asking.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
    do {
        impl.server.stop();
        if (impl.finished.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready)
            break;
    } while (std::chrono::steady_clock::now() < deadline);
    if (impl.finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    impl.thread.join();
    return true;
}

void EngineServer::log(std::string_view line) const
{
    std::lock_guard lock(m_impl->logLock);
    std::fwrite(line.data(), 1, line.size(), m_impl->options.log);
    std::fputc('\n', m_impl->options.log);
    std::fflush(m_impl->options.log);
}

bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost")
        return true;
    in_addr ipv4 { };
    if (::inet_pton(AF_INET, host.c_str(), &ipv4) == 1)
        return (ntohl(ipv4.s_addr) >> 24) == 127;
    in6_addr ipv6 { };
    return ::inet_pton(AF_INET6, host.c_str(), &ipv6) == 1 && IN6_IS_ADDR_LOOPBACK(&ipv6);
}

std::vector<std::string> parseOrigins(std::string_view list)
{
    std::vector<std::string> origins;
    size_t i = 0;
    while (i < list.size()) {
        size_t begin = list.find_first_not_of(", \t\n\r", i);
        if (begin == std::string_view::npos)
            break;
        size_t end = list.find_first_of(", \t\n\r", begin);
        if (end == std::string_view::npos)
            end = list.size();
        origins.emplace_back(list.substr(begin, end - begin));
        i = end;
    }
    return origins;
}

bool tokensEqual(std::string_view given, std::string_view expected)
{
    // Constant time in the length of the expected token, whatever the caller sent.
    volatile unsigned char difference = given.size() != expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
        unsigned char sent = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference = difference | (sent ^ static_cast<unsigned char>(expected[i]));
    }
    return difference == 0 && !expected.empty();
}

int blockTerminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that goes away mid-answer must cost one connection, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    return ::signalfd(-1, &signals, SFD_CLOEXEC);
}

std::string takeTerminationSignal(int fd)
{
    signalfd_siginfo info { };
    if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        return "a signal";
    switch (info.ssi_signo) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(info.ssi_signo);
    }
}

}
