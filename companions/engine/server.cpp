/*
 * Serves a small read-only HTTP API behind a bearer token. The connection loop collects a whole
 * request and passes it to Router, which runs the HTTP library over a stream in memory and returns
 * the finished answer for the loop to send. Before a route runs, screen() settles the cross-origin
 * headers, the token and the method. The free functions at the end serve the programs that host
 * the engine: they check hosts, split origin lists, compare tokens and turn termination signals
 * into a readable descriptor.
 */
#include "server.h"

#include "connections.h"
#include "llm_facts.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <httplib.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/signalfd.h>
#include <sys/socket.h>

namespace engine {

namespace {

constexpr const char* jsonType = "application/json";

// An OPTIONS request that lacks either header is not a preflight and has to pass the token check
// like any other request.
bool isPreflight(const httplib::Request& request)
{
    return request.method == "OPTIONS" && request.has_header("Origin") && request.has_header("Access-Control-Request-Method");
}

// The path as the log shows it: control bytes of a hostile request must not forge log lines.
std::string printable(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        // A newline becomes the four characters \x0a. Bytes from 0x80 up pass unchanged, which
        // keeps UTF-8 readable; the unsigned type keeps them from counting as negative and so as
        // control bytes.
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

// The message goes in unescaped, so pass only fixed text without quotes, backslashes or control
// characters, as the callers here do.
std::string errorBody(const std::string& message)
{
    return "{\"error\":\"" + message + "\"}";
}

// Gives the token without surrounding blanks, so "BEARER  abc " gives "abc", or empty text when
// the header has another form. Empty text can't pass tokensEqual.
std::string bearerToken(const std::string& header)
{
    constexpr std::string_view scheme = "bearer";
    // The length test comes first so that the character after the scheme exists. Requiring a blank
    // there refuses "Bearerabc".
    if (header.size() <= scheme.size() || (header[scheme.size()] != ' ' && header[scheme.size()] != '\t'))
        return {};
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i])
            return {};
    }
    // For a header of the scheme and blanks alone, begin is npos while end is 5, the scheme's last
    // letter, so begin decides.
    size_t begin = header.find_first_not_of(" \t", scheme.size());
    size_t end = header.find_last_not_of(" \t");
    return begin == std::string::npos ? std::string {} : header.substr(begin, end - begin + 1);
}

// Any family other than IPv6 is read as IPv4. The text starts zeroed, so a failed conversion gives
// an empty address.
void describeAddress(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = { };
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    } else {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    }
    ip = text;
}

// One request that the connection loop has received whole, read by the HTTP library's parser; the
// answer is collected for the loop to send, so neither reading nor writing ever waits on a client.
class BufferedExchange final : public httplib::Stream {
public:
    BufferedExchange(int socket, std::string_view request)
        : m_socket(socket)
        , m_request(request)
    {
    }

    bool is_readable() const override { return m_read < m_request.size(); }
    bool is_writable() const override { return true; }
    // Gives 0 once the request is used up. The parser takes that as the end of the stream, so a
    // request that is too short fails instead of waiting for more.
    ssize_t read(char* into, size_t size) override
    {
        size_t count = std::min(size, m_request.size() - m_read);
        std::memcpy(into, m_request.data() + m_read, count);
        m_read += count;
        return static_cast<ssize_t>(count);
    }
    // Takes everything at once, so the library has no partial write to retry.
    ssize_t write(const char* from, size_t size) override
    {
        m_answer.append(from, size);
        return static_cast<ssize_t>(size);
    }
    // When the peer can't be determined, for example because it has already gone, ip and port keep
    // the caller's values.
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address { };
        socklen_t length = sizeof address;
        if (::getpeername(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            describeAddress(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address { };
        socklen_t length = sizeof address;
        if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            describeAddress(address, ip, port);
    }
    socket_t socket() const override { return m_socket; }

    std::string& answer() { return m_answer; }

private:
    int m_socket;
    // A view into the loop's buffer, which must stay unchanged while the exchange exists;
    // Router::answer keeps the exchange within one call.
    std::string_view m_request;
    size_t m_read = 0;
    std::string m_answer;
};

// The library's routing and answer writing, fed by the connection loop instead of its own
// thread-per-connection pool, which a few dozen slow clients could fill.
class Router : public httplib::Server {
public:
    Reply answer(int socket, std::string_view request, bool lastOnConnection)
    {
        BufferedExchange exchange(socket, request);
        bool clientCloses = false;
        bool answered = process_request(exchange, lastOnConnection, clientCloses, nullptr);
        // After a request the parser could not read, what follows on the connection cannot be
        // trusted to start a request.
        bool unreadable = exchange.answer().rfind("HTTP/1.1 400 ", 0) == 0;
        // The connection is to close when the client asked for it, when processing failed or when
        // the request was unreadable. That last test had to come earlier, because the move empties
        // the text it looks at.
        return { std::move(exchange.answer()), clientCloses || !answered || unreadable };
    }
};

}

struct EngineServer::Impl {
    ServerOptions options;
    Router server;
    std::unique_ptr<ConnectionLoop> loop;
    // Lines come from the loop's thread as well as from the owner of the server; the lock keeps
    // each text and its newline together.
    mutable std::mutex logLock;

    // Compares the whole text exactly: scheme, host and port must be written as in the list, and
    // there are no wildcards.
    bool originAllowed(const std::string& origin) const
    {
        for (const auto& allowed : options.allowedOrigins) {
            if (allowed == origin)
                return true;
        }
        return false;
    }

    // Handled ends the request with the response as it stands; Unhandled lets the routes run. The
    // cross-origin headers come first so that a page from an allowed origin can read refusals too.
    // The token comes before the path and method, so a caller without it gets 401 whatever it asks
    // for.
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

        // A missing header gives an empty token, which is refused here as well.
        if (!tokensEqual(bearerToken(request.get_header_value("Authorization")), options.token)) {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Bearer");
            response.set_content(errorBody("unauthorized"), jsonType);
            return httplib::Server::HandlerResponse::Handled;
        }

        // Only the known paths get a 405; others go on to the library's routing and the error
        // handler. HEAD is allowed because the library serves it from the GET routes.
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
    // The handlers keep this reference. It stays good because Impl has a fixed place on the heap
    // and the server can be neither copied nor moved.
    Impl& impl = *m_impl;
    auto& server = impl.server;

    ConnectionLimits limits;
    // What the answers' Keep-Alive header says matches what the loop does.
    server.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.requestDeadline).count());
    server.set_keep_alive_max_count(1000);
    // Nothing the engine answers takes a body; a large one could only be an attempt to exhaust memory.
    server.set_payload_max_length(limits.largestBody);
    // The second function handles complete requests. The third reports those the loop turns away
    // itself, which don't reach the library's logger.
    impl.loop = std::make_unique<ConnectionLoop>(
        limits,
        [&impl](int socket, std::string_view request, bool last) { return impl.server.answer(socket, request, last); },
        [this](int status, const std::string& reason) { log("refused a request with " + reason + ": " + std::to_string(status)); });
    server.set_pre_routing_handler([&impl](const httplib::Request& request, httplib::Response& response) {
        return impl.screen(request, response);
    });
    // The facts are gathered again for each request instead of being kept, so the answer shows the
    // state at that moment.
    server.Get("/health", [&impl](const httplib::Request&, httplib::Response& response) {
        auto facts = readLlmFacts([](const std::string& name) { return environmentValue(name.c_str()); });
        response.set_content(healthAnswer(facts, impl.options.version), jsonType);
    });
    server.Get("/v1/llm/providers", [](const httplib::Request&, httplib::Response& response) {
        auto facts = readLlmFacts([](const std::string& name) { return environmentValue(name.c_str()); });
        response.set_content(providersAnswer(facts), jsonType);
    });
    // The refusals from screen() already have a body and are left alone. Errors raised by the
    // library come without one and get JSON here: 404 reads "not found", everything else "bad
    // request".
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        response.set_content(errorBody(response.status == 404 ? "not found" : "bad request"), jsonType);
        return httplib::Server::HandlerResponse::Handled;
    }));
    // The exception is not used, so its text doesn't reach the client.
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
    // The loop's callbacks use the routes, the options and the log lock. The lock is declared
    // after the loop and so destroyed before it, which is why the loop has to be stopped here
    // first. After an earlier stop() this is a second call.
    m_impl->loop->stop();
}

// A failed bind returns before the loop is started. The port returned is the bound one, which
// differs from the option when that is 0.
Result<int> EngineServer::start()
{
    auto& impl = *m_impl;
    auto port = impl.loop->bind(impl.options.host, impl.options.port);
    if (!port)
        return Failure { "couldn't listen on " + impl.options.host + " port " + std::to_string(impl.options.port) + ": " + port.error() };
    impl.loop->start();
    return port;
}

bool EngineServer::stop()
{
    // The loop never waits on a client, so it ends at once, whatever the clients do.
    m_impl->loop->stop();
    return true;
}

void EngineServer::log(std::string_view line) const
{
    std::lock_guard lock(m_impl->logLock);
    std::fwrite(line.data(), 1, line.size(), m_impl->options.log);
    std::fputc('\n', m_impl->options.log);
    std::fflush(m_impl->options.log);
}

// Works on the text alone, without a name lookup, so any host name other than "localhost" is
// refused even if it leads to this computer.
bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost")
        return true;
    in_addr ipv4 { };
    // In host byte order the top byte is the first part of the address: 0x7F000005 shifted by 24
    // gives 0x7F, or 127. The whole 127 block therefore counts.
    if (::inet_pton(AF_INET, host.c_str(), &ipv4) == 1)
        return (ntohl(ipv4.s_addr) >> 24) == 127;
    in6_addr ipv6 { };
    return ::inet_pton(AF_INET6, host.c_str(), &ipv6) == 1 && IN6_IS_ADDR_LOOPBACK(&ipv6);
}

std::vector<std::string> parseOrigins(std::string_view list)
{
    // Runs of separators count as one, so "a, b,,c" gives a, b and c without empty entries. The
    // entries are otherwise kept as written, which matters because originAllowed compares them
    // exactly.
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
    // Missing bytes count as 0. A shorter token that agrees so far still fails, because the length
    // difference was noted at the start.
    for (size_t i = 0; i < expected.size(); ++i) {
        unsigned char sent = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference = difference | (sent ^ static_cast<unsigned char>(expected[i]));
    }
    // An empty expected token matches nothing; otherwise a server without a token would admit
    // requests that send none.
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
    // The signals must be blocked to arrive here instead of taking their default action. The
    // descriptor is closed in programs that the engine starts.
    return ::signalfd(-1, &signals, SFD_CLOEXEC);
}

// Reading consumes the signal. The descriptor is a blocking one, so call this only once poll
// reports it readable.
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
