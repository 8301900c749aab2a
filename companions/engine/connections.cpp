/*
 * Runs a single-threaded epoll loop that takes HTTP connections, cuts the received bytes into
 * requests, passes each to a handler and sends back the answers. Data goes from the socket into a
 * connection's input, through framing and the handler into its output, and out again; while output
 * is stuck, reading from that connection stops. The order of calls is bind, then start, then stop,
 * which the destructor also makes. After start, the connection table belongs to the loop's thread,
 * and stop reaches that thread only through an eventfd. Each connection carries one deadline,
 * checked after every round of events.
 */
#include "connections.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Comparing the sizes first keeps std::equal from reading past the end of b. The casts matter
    // because std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trimmedSpace(std::string_view text)
{
    size_t begin = text.find_first_not_of(" \t");
    // Blank or empty text gives an empty view, which decimal() then rejects as a length.
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

Framing refusal(int status, std::string reason)
{
    return { Framing::Kind::refused, 0, status, std::move(reason) };
}

// The answer to a request the loop refuses before any handler sees it; the connection ends after it.
std::string refusalAnswer(int status)
{
    const char* text = status == 431 ? "Request Header Fields Too Large"
        : status == 413              ? "Payload Too Large"
        : status == 411              ? "Length Required"
                                     : "Bad Request";
    // The text is one of four fixed phrases, so it needs no JSON escaping. For 411 the body is
    // {"error":"Length Required"}, and Content-Length says 27.
    std::string body = "{\"error\":\"" + std::string(text) + "\"}";
    return "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

std::optional<size_t> decimal(std::string_view digits)
{
    // Signs, commas, inner spaces and empty text are all rejected. Eighteen digits stay below
    // 10^18, so the sum below can't overflow a 64-bit size_t.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    size_t value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<size_t>(c - '0');
    return value;
}

// Lets the loop hold as many connections as it allows; the soft limit is often only 1024.
size_t descriptorBudget()
{
    rlimit limit { };
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    // The target is the hard limit, but no more than 8192. With a soft limit of 1024 and a hard
    // one of 4096, the soft limit goes up to 4096; one already above the target is left alone.
    rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? 8192 : std::min<rlim_t>(limit.rlim_max, 8192);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        // The limits are read again after the attempt, so a failed raise reports the limit really
        // in force.
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? 8192 : static_cast<size_t>(limit.rlim_cur);
}

// One client's state. Input holds bytes not yet answered; the first `sent` bytes of output have
// already gone. While `writing` is set the socket is watched for room to write only, so a client
// that doesn't read its answers can't pile up more requests.
struct Connection {
    int fd = -1;
    std::string input;
    std::string output;
    size_t sent = 0;
    Clock::time_point deadline;
    bool closeAfterWrite = false;
    bool peerDone = false;
    bool writing = false;
    size_t requests = 0;
};

constexpr size_t maxRequestsPerConnection = 1000;

}

// Looks for one request at the front of the bytes and changes nothing, so it can be called again
// from the start whenever more arrive. Bytes after the first request are left for the next call.
Framing frameRequest(std::string_view received, const ConnectionLimits& limits)
{
    // The head ends at the first empty line; a bare line feed ends a line too, as it does for the
    // request parser behind this.
    size_t lineStart = 0;
    std::optional<size_t> headEnd;
    std::optional<size_t> contentLength;
    bool lengthUnreadable = false;
    bool transferEncoding = false;
    for (size_t newline; (newline = received.find('\n', lineStart)) != std::string_view::npos; lineStart = newline + 1) {
        // The limit includes the line feed of the closing empty line. Leaving here without a head
        // end always leads to the 431 below, since more than largestHead bytes have then been
        // received.
        if (newline + 1 > limits.largestHead)
            break;
        std::string_view line = received.substr(lineStart, newline - lineStart);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty()) {
            headEnd = newline + 1;
            break;
        }
        size_t colon = line.find(':');
        if (lineStart == 0 || colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = trimmedSpace(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "content-length")) {
            auto length = decimal(value);
            // Repeated lengths are accepted only when they agree: 5 and 5 pass, 5 and 6 are
            // refused. The flag is never cleared, so a later good value doesn't rescue a bad one.
            if (!length || (contentLength && *contentLength != *length))
                lengthUnreadable = true;
            else
                contentLength = length;
        } else if (equalsIgnoringCase(name, "transfer-encoding")) {
            transferEncoding = true;
        }
    }
    if (!headEnd) {
        if (received.size() > limits.largestHead)
            return refusal(431, "headers larger than " + std::to_string(limits.largestHead / 1024) + " KiB");
        return {};
    }
    // Without a length the end of a body is a matter of interpretation; nothing here takes a body.
    if (transferEncoding)
        return refusal(411, "a body without a Content-Length");
    if (lengthUnreadable)
        return refusal(400, "an unreadable Content-Length");
    size_t body = contentLength.value_or(0);
    if (body > limits.largestBody)
        return refusal(413, "a body larger than " + std::to_string(limits.largestBody / 1024) + " KiB");
    // The head end lies within the received bytes, so the subtraction can't wrap. With a 60-byte
    // head and a length of 10, 65 bytes are incomplete, while 70 or more give a request of 70
    // bytes.
    if (received.size() - *headEnd < body)
        return {};
    return { Framing::Kind::complete, *headEnd + body, 0, {} };
}

struct ConnectionLoop::Impl {
    ConnectionLimits limits;
    RequestHandler handler;
    RefusalLogger refused;
    int listener = -1;
    int poller = -1;
    int wake = -1;
    bool accepting = true;
    size_t maxConnections = 0;
    std::thread thread;
    std::unordered_map<int, Connection> connections;

    // closeAll() sets the listener to -1 after closing it, so it isn't closed twice. The poller
    // and the wake descriptor stay open until here because stop() still writes to the latter.
    ~Impl()
    {
        for (int fd : { listener, poller, wake }) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    void watch(int fd, uint32_t events, int operation = EPOLL_CTL_MOD) const
    {
        epoll_event event { };
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(poller, operation, fd, &event);
    }

    // Destroys the Connection, so callers must not touch their reference afterwards; flush() and
    // serve() return false to tell them. Closing also takes the descriptor out of the epoll set.
    void closeConnection(int fd)
    {
        ::close(fd);
        connections.erase(fd);
        // A free place turns the listener back on, whether it was paused by the connection limit
        // or by a shortage of descriptors.
        if (!accepting && connections.size() < maxConnections) {
            accepting = true;
            watch(listener, EPOLLIN);
        }
    }

    void acceptAll()
    {
        while (accepting) {
            if (connections.size() >= maxConnections) {
                // The rest wait in the listening queue until a connection ends.
                accepting = false;
                // Epoll is level-triggered here: with clients still queued, a listener left
                // watched would wake the loop again at once.
                watch(listener, 0);
                return;
            }
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                // Out of descriptors, the loop waits for one of its own connections to end.
                // Without any, nothing would ever switch the listener back on, so it isn't paused.
                if ((errno == EMFILE || errno == ENFILE) && !connections.empty()) {
                    accepting = false;
                    watch(listener, 0);
                }
                return;
            }
            // References into an unordered_map survive later insertions, so adding connections
            // doesn't disturb those already held.
            Connection& connection = connections[fd];
            connection.fd = fd;
            connection.deadline = Clock::now() + limits.requestDeadline;
            watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
        }
    }

    // Sends what is pending; false when the connection has been closed.
    bool flush(Connection& connection)
    {
        while (connection.sent < connection.output.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error, handled below by closing,
            // instead of a SIGPIPE that would end the process.
            ssize_t written = ::send(connection.fd, connection.output.data() + connection.sent,
                connection.output.size() - connection.sent, MSG_NOSIGNAL);
            if (written > 0) {
                connection.sent += static_cast<size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The deadline is set only when the socket first fills up. Later partial writes
                // don't extend it, so a client reading a few bytes at a time still runs out of
                // time.
                if (!connection.writing) {
                    connection.writing = true;
                    connection.deadline = Clock::now() + limits.writeDeadline;
                    watch(connection.fd, EPOLLOUT);
                }
                return true;
            }
            closeConnection(connection.fd);
            return false;
        }
        connection.output.clear();
        connection.sent = 0;
        if (connection.closeAfterWrite) {
            closeConnection(connection.fd);
            return false;
        }
        if (connection.writing) {
            connection.writing = false;
            watch(connection.fd, EPOLLIN | EPOLLRDHUP);
        }
        return true;
    }

    // Answers the complete requests the connection holds, one at a time, each once the answer
    // before it is sent; false when the connection has been closed.
    bool serve(Connection& connection)
    {
        while (!connection.writing) {
            Framing framing = frameRequest(connection.input, limits);
            if (framing.kind == Framing::Kind::incomplete)
                break;
            if (framing.kind == Framing::Kind::refused) {
                if (refused)
                    refused(framing.status, framing.reason);
                connection.input.clear();
                connection.output += refusalAnswer(framing.status);
                connection.closeAfterWrite = true;
                return flush(connection);
            }
            // The count goes up before the comparison, so the 1000th request is the last one and
            // the handler is told so in advance.
            bool last = ++connection.requests >= maxRequestsPerConnection;
            // The handler runs on the loop's thread, so all other connections wait until it
            // returns. Its view points into the input, which is why the request is erased only
            // afterwards.
            Reply reply = handler(connection.fd, std::string_view(connection.input).substr(0, framing.length), last);
            connection.input.erase(0, framing.length);
            connection.output += reply.bytes;
            connection.closeAfterWrite = reply.close || last;
            // This must come before flush(), which replaces it with the write deadline if the
            // answer can't go out at once.
            connection.deadline = Clock::now() + limits.requestDeadline;
            if (!flush(connection))
                return false;
        }
        // A client that has finished sending gets its answers, and then nothing more is coming.
        if (connection.peerDone && !connection.writing) {
            closeConnection(connection.fd);
            return false;
        }
        return true;
    }

    // Reads until the socket is empty, the peer has finished or enough is in hand, then serves.
    // Arriving bytes don't move the deadline, so a request sent in a trickle must still be
    // complete in time.
    void readFrom(Connection& connection)
    {
        // Beyond this the request is refused anyway; what is in hand is enough to tell.
        size_t enough = limits.largestHead + limits.largestBody + 1;
        char buffer[65536];
        while (connection.input.size() < enough) {
            ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                connection.input.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (got < 0) {
                closeConnection(connection.fd);
                return;
            }
            connection.peerDone = true;
            // A half-closed socket stays readable for good, so leaving it watched would spin the
            // loop. Errors and hang-ups are still reported with an empty mask.
            watch(connection.fd, 0);
            break;
        }
        serve(connection);
    }

    int nextTimeout() const
    {
        if (connections.empty())
            return -1;
        auto soonest = Clock::time_point::max();
        for (const auto& [fd, connection] : connections)
            soonest = std::min(soonest, connection.deadline);
        // Rounding up avoids a busy loop: 0.4 ms left becomes 1 ms, not 0. A deadline already past
        // gives a negative number, clamped to 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }

    // Connections that kept a request or an answer waiting too long are closed without a word.
    void closeExpired()
    {
        auto now = Clock::now();
        // Closing erases from the map and would invalidate the iterator, so the descriptors are
        // collected first.
        std::vector<int> expired;
        for (const auto& [fd, connection] : connections) {
            if (connection.deadline <= now)
                expired.push_back(fd);
        }
        for (int fd : expired)
            closeConnection(fd);
    }

    void run()
    {
        epoll_event events[64];
        for (;;) {
            int count = ::epoll_wait(poller, events, 64, nextTimeout());
            // An interrupted wait gives -1, so the loop over events is skipped and only expired
            // connections are handled. Other errors end the loop.
            if (count < 0 && errno != EINTR)
                break;
            for (int i = 0; i < count; ++i) {
                int fd = events[i].data.fd;
                if (fd == wake)
                    return;
                if (fd == listener) {
                    acceptAll();
                    continue;
                }
                auto found = connections.find(fd);
                if (found == connections.end())
                    continue;
                Connection& connection = found->second;
                uint32_t what = events[i].events;
                if (what & EPOLLERR) {
                    closeConnection(fd);
                } else if (connection.writing) {
                    if (what & (EPOLLOUT | EPOLLHUP)) {
                        // Once the output is gone, requests already in the input are served here;
                        // they would raise no new event, as their bytes have left the socket.
                        if (flush(connection))
                            serve(connection);
                    }
                } else if (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) {
                    readFrom(connection);
                }
            }
            closeExpired();
        }
    }

    void closeAll()
    {
        for (const auto& [fd, connection] : connections)
            ::close(fd);
        connections.clear();
        if (listener >= 0)
            ::close(listener);
        listener = -1;
    }
};

ConnectionLoop::ConnectionLoop(ConnectionLimits limits, RequestHandler handler, RefusalLogger refused)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->limits = limits;
    m_impl->handler = std::move(handler);
    m_impl->refused = std::move(refused);
}

ConnectionLoop::~ConnectionLoop()
{
    stop();
}

// Opens the listening socket and returns the port really in use, so port 0 lets the system choose
// one. Connections can queue from here on but are taken only after start().
Result<int> ConnectionLoop::bind(const std::string& host, int port)
{
    auto& impl = *m_impl;
    addrinfo hints { };
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only numeric addresses are accepted, so no name lookup can block; a name such as "localhost"
    // fails.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); error != 0)
        return Failure { ::gai_strerror(error) };
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        // The error is saved first because the cleanup call may overwrite errno.
        int error = errno;
        ::freeaddrinfo(found);
        return Failure { std::strerror(error) };
    }
    // Address reuse lets a restarted engine take its port back at once; port sharing (SO_REUSEPORT)
    // is never asked for, so a second engine on the same port fails here.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // An IPv6 socket takes IPv6 only, so listening on "::" doesn't also claim the IPv4 port.
    if (found->ai_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    bool bound = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
    ::freeaddrinfo(found);
    sockaddr_storage address { };
    socklen_t length = sizeof address;
    if (!bound || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int error = errno;
        ::close(fd);
        return Failure { std::strerror(error) };
    }
    impl.listener = fd;
    impl.poller = ::epoll_create1(EPOLL_CLOEXEC);
    impl.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl.poller < 0 || impl.wake < 0)
        return Failure { std::strerror(errno) };
    impl.watch(impl.listener, EPOLLIN, EPOLL_CTL_ADD);
    impl.watch(impl.wake, EPOLLIN, EPOLL_CTL_ADD);
    // Room for the listening socket, the loop's own descriptors and the log.
    impl.maxConnections = std::max<size_t>(1, std::min(impl.limits.maxConnections, descriptorBudget() - 16));

    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Needs a successful bind() first. The thread refers to the Impl, which outlives it because the
// destructor joins before the Impl is released.
void ConnectionLoop::start()
{
    auto& impl = *m_impl;
    impl.thread = std::thread([&impl] {
        impl.run();
        impl.closeAll();
    });
}

// Waits for a running handler to return, then all connections are closed and unsent output is
// dropped. It does nothing if the loop was never started or has already been stopped. A handler
// must not call it, as a thread can't join itself.
void ConnectionLoop::stop()
{
    auto& impl = *m_impl;
    if (!impl.thread.joinable())
        return;
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(impl.wake, &one, sizeof one);
    impl.thread.join();
}

}
