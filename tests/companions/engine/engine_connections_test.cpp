#include "engine_harness.h"

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace enginetest;

namespace {

const std::string bearer = std::string("Bearer ") + RunningEngine::token;

// Whether the engine has closed the connection: a poll that reports end of file or a reset.
bool closedByPeer(int fd)
{
    pollfd entry { fd, POLLIN, 0 };
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    char byte;
    ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Everything the engine sends on a connection until it closes it (or `limit` passes).
std::string readUntilClosed(int fd, std::chrono::milliseconds limit = 20s)
{
    std::string raw;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry { fd, POLLIN, 0 };
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        raw.append(buffer, static_cast<size_t>(got));
    }
    return raw;
}

// Clients that open connections and send their headers a byte at a time, never finishing them.
class Tricklers {
public:
    Tricklers(int port, int count, std::chrono::milliseconds pace)
    {
        for (int i = 0; i < count; ++i) {
            int fd = connectToLoopback(port);
            if (fd >= 0)
                m_sockets.push_back(fd);
        }
        m_thread = std::thread([this, pace] {
            const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4096, 'a');
            for (size_t sent = 0; !m_stop; ++sent) {
                for (int fd : m_sockets)
                    ::send(fd, head.data() + sent % head.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(pace);
            }
        });
    }
    ~Tricklers()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_sockets)
            ::close(fd);
    }

    size_t opened() const { return m_sockets.size(); }
    size_t closedByEngine() const
    {
        size_t closed = 0;
        for (int fd : m_sockets)
            closed += closedByPeer(fd);
        return closed;
    }

private:
    std::vector<int> m_sockets;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

}

TEST(EngineConnections, SlowAndIdleClientsCannotKeepHealthFromAnswering)
{
    RunningEngine engine;
    Tricklers tricklers(engine.port(), 64, 100ms);
    std::vector<int> idle;
    for (int i = 0; i < 32; ++i)
        idle.push_back(connectToLoopback(engine.port()));
    ASSERT_EQ(tricklers.opened(), 64u);

    // The app's probe gives up after 1.5 seconds; a second is far inside it, also on a loaded
    // machine, while a server whose workers the tricklers hold would not answer at all. The
    // benchmark measures how fast the answer really is.
    auto slowest = std::chrono::milliseconds(0);
    for (int i = 0; i < 20; ++i) {
        auto begin = std::chrono::steady_clock::now();
        auto response = httpRequest(engine.port(), "GET", "/health", { { "Authorization", bearer } });
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        ASSERT_TRUE(response) << "request " << i;
        EXPECT_EQ(response->status, 200);
        slowest = std::max(slowest, took);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LT(slowest, 1000ms);

    // Headers that never end cost the client its connection after the request deadline, and so
    // does a connection that sends nothing.
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (tricklers.closedByEngine() < tricklers.opened() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(tricklers.closedByEngine(), tricklers.opened());
    for (int fd : idle) {
        readUntilClosed(fd);
        EXPECT_TRUE(closedByPeer(fd)) << "the engine never closed an idle connection";
        ::close(fd);
    }
    auto after = httpRequest(engine.port(), "GET", "/health", { { "Authorization", bearer } });
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST(EngineConnections, RequestsAreFramedBeforeAnyoneAnswersThem)
{
    RunningEngine engine;
    struct Case {
        const char* what;
        std::string request;
        std::vector<int> statuses; // the answers, in order, before the engine closes the connection
    };
    const std::string authorization = "Authorization: " + bearer + "\r\n";
    const std::string health = "GET /health HTTP/1.1\r\nHost: x\r\n" + authorization + "\r\n";
    const Case cases[] = {
        { "pipelined requests, answered in order", health + "GET /nowhere HTTP/1.1\r\n" + authorization + "\r\n" + health + "GET /health HTTP/1.1\r\nConnection: close\r\n" + authorization + "\r\n",
            { 200, 404, 200, 200 } },
        // Framed at the empty line, then refused by the parser, which wants CRLF.
        { "bare line feeds", "GET /health HTTP/1.1\n" + authorization.substr(0, authorization.size() - 2) + "\n\n", { 400 } },
        { "a body is read and set aside", "GET /health HTTP/1.1\r\nContent-Length: 5\r\n" + authorization + "\r\nhello" + health.substr(0, health.size() - 2) + "Connection: close\r\n\r\n",
            { 200, 200 } },
        { "headers too large", "GET /health HTTP/1.1\r\nX-Big: " + std::string(20000, 'b') + "\r\n" + authorization + "\r\n", { 431 } },
        { "a body too large", "GET /health HTTP/1.1\r\nContent-Length: 2000000\r\n" + authorization + "\r\n", { 413 } },
        { "a body of unknown length", "GET /health HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + authorization + "\r\n0\r\n\r\n", { 411 } },
        { "two lengths that disagree", "GET /health HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n" + authorization + "\r\nab", { 400 } },
        { "a request line that is not HTTP", "HELLO\r\n\r\n", { 400 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = connectToLoopback(engine.port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.request.size()));
        std::string raw = readUntilClosed(fd);
        ::close(fd);
        std::vector<int> statuses;
        for (size_t at = raw.find("HTTP/1.1 "); at != std::string::npos; at = raw.find("HTTP/1.1 ", at + 1))
            statuses.push_back(std::stoi(raw.substr(at + 9, 3)));
        EXPECT_EQ(statuses, c.statuses) << raw;
    }

    // A client that sends its request and then shuts its side still gets the answer.
    int fd = connectToLoopback(engine.port());
    ::send(fd, health.data(), health.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string raw = readUntilClosed(fd);
    ::close(fd);
    EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw;
}

TEST(EngineConnections, ManyClientsAtOnceAreAllAnswered)
{
    RunningEngine engine;
    std::vector<int> sockets;
    for (int i = 0; i < 600; ++i) {
        int fd = connectToLoopback(engine.port());
        ASSERT_GE(fd, 0) << i;
        sockets.push_back(fd);
    }
    const std::string request = "GET /health HTTP/1.1\r\nAuthorization: " + bearer + "\r\nConnection: close\r\n\r\n";
    for (int fd : sockets)
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    int answered = 0;
    for (int fd : sockets) {
        answered += readUntilClosed(fd).rfind("HTTP/1.1 200", 0) == 0;
        ::close(fd);
    }
    EXPECT_EQ(answered, 600);
}
