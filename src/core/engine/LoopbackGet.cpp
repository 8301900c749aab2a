#include "core/engine/LoopbackGet.h"

#include "core/runtime/Async.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>
#include <utility>

namespace vantrel::engine {

namespace {

// This also bounds a chunk-size line and the trailers, which could otherwise grow without ever
// reaching their end.
constexpr std::size_t largestHead = 64 * 1024;
// How often a wait looks whether the pool has begun to drain.
constexpr std::chrono::milliseconds drainCheck { 100 };
// Between connection attempts while a listener is expected on the port.
constexpr std::chrono::milliseconds refusedRetry { 2 };

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Only ASCII letters are folded, so the result does not depend on the locale.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
    });
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A number of the given base that is the whole text.
template<typename Number>
std::optional<Number> wholeNumber(std::string_view text, int base = 10)
{
    Number value {};
    // from_chars skips no spaces and reports overflow as an error, so an oversized length cannot
    // wrap round to a small one. In base 16 "1a" gives 26, while "0x1a" stops at the x and is
    // refused.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Decodes the chunks from the start on every call. For "4\r\nabcd\r\n0\r\n\r\n" the size is 4,
// "abcd" is appended and 6 bytes are dropped; then the size is 0, an empty line follows, and the
// body is whole.
Framing frameChunks(std::string_view body, std::size_t largest, std::string& out)
{
    out.clear();
    while (true) {
        auto lineEnd = body.find("\r\n");
        if (lineEnd == std::string_view::npos)
            return body.size() > largestHead ? Framing::refused : Framing::partial;
        // A chunk's size may carry extensions after a semicolon; they mean nothing here.
        auto sizeText = trimmed(body.substr(0, std::min(lineEnd, body.find(';'))));
        auto size = wholeNumber<std::size_t>(sizeText, 16);
        if (!size)
            return Framing::refused;
        body.remove_prefix(lineEnd + 2);
        if (*size == 0) {
            // Trailers, if any, end with an empty line like the head.
            if (body.substr(0, 2) == "\r\n" || body.find("\r\n\r\n") != std::string_view::npos)
                return Framing::whole;
            return body.size() > largestHead ? Framing::refused : Framing::partial;
        }
        // Subtracting avoids an overflow from a huge size, and `out` never exceeds `largest`
        // because each chunk passes this test first. With a limit of 10 and 8 bytes decoded, a
        // chunk of 3 is refused.
        if (*size > largest - out.size())
            return Framing::refused;
        // The line break that closes the chunk must have arrived with its data before the chunk is
        // taken.
        if (body.size() < *size + 2)
            return Framing::partial;
        if (body.substr(*size, 2) != "\r\n")
            return Framing::refused;
        out.append(body.substr(0, *size));
        body.remove_prefix(*size + 2);
    }
}

} // namespace

// `bytes` is everything received since the connection was made and `ended` says that the peer has
// closed it. `answer` is written only when the result is whole.
Framing frameResponse(std::string_view bytes, bool ended, std::size_t largest, LoopbackAnswer& answer)
{
    // Chunks small enough to be mostly framing still come to an end here.
    if (bytes.size() > 4 * largest + largestHead)
        return Framing::refused;
    auto headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return bytes.size() > largestHead || ended ? Framing::refused : Framing::partial;
    if (headEnd > largestHead)
        return Framing::refused;
    std::string_view head = bytes.substr(0, headEnd), body = bytes.substr(headEnd + 4);

    // "HTTP/1.x NNN reason"
    auto lineEnd = std::min(head.find("\r\n"), head.size());
    // In "HTTP/1.1 200 OK" position 7 holds the minor version, 8 the space, 9 to 11 the status,
    // and 12 a space or the end of the line.
    std::string_view statusLine = head.substr(0, lineEnd);
    if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' '
        || (statusLine.size() > 12 && statusLine[12] != ' '))
        return Framing::refused;
    // Parsing as a signed number lets "-12" through, so the lower bound turns it away along with
    // "099".
    auto status = wholeNumber<int>(statusLine.substr(9, 3));
    if (!status || *status < 100)
        return Framing::refused;

    std::optional<std::size_t> length;
    bool chunked = false;
    for (std::string_view rest = lineEnd < head.size() ? head.substr(lineEnd + 2) : std::string_view(); !rest.empty();) {
        auto end = std::min(rest.find("\r\n"), rest.size());
        std::string_view line = rest.substr(0, end);
        rest = end < rest.size() ? rest.substr(end + 2) : std::string_view();
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return Framing::refused;
        std::string_view name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "Content-Length")) {
            auto given = wholeNumber<std::size_t>(value);
            // Two lengths that disagree leave the body's end unknown.
            if (!given || (length && *length != *given))
                return Framing::refused;
            length = given;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            // The last coding in the list decides: "gzip, chunked" is framed by chunks, "chunked,
            // gzip" is not.
            auto last = trimmed(value.substr(value.rfind(',') == std::string_view::npos ? 0 : value.rfind(',') + 1));
            chunked = equalsIgnoringCase(last, "chunked");
        }
    }

    // A chunked body may be decoded halfway before it proves partial, so it is built here and
    // moved to the caller only at the end.
    LoopbackAnswer framed { *status, {} };
    // Chunked framing takes precedence over a Content-Length given beside it. Once the peer has
    // closed, a partial body can no longer be completed and is refused.
    if (chunked) {
        auto framing = frameChunks(body, largest, framed.body);
        if (framing == Framing::partial && ended)
            return Framing::refused;
        if (framing != Framing::whole)
            return framing;
    } else if (length) {
        // The stated length is checked before the body has arrived, so too large an answer is
        // refused early. Bytes after that length are ignored.
        if (*length > largest)
            return Framing::refused;
        if (body.size() < *length)
            return ended ? Framing::refused : Framing::partial;
        framed.body = body.substr(0, *length);
    } else {
        // With neither header the body runs until the peer closes, so only then is it known to be
        // whole.
        if (body.size() > largest)
            return Framing::refused;
        if (!ended)
            return Framing::partial;
        framed.body = body;
    }
    answer = std::move(framed);
    return Framing::whole;
}

std::optional<LoopbackAnswer> loopbackGet(int port, std::string const& path, std::string const& token,
    std::chrono::milliseconds timeout, std::size_t largest, std::function<bool()> const& admit,
    std::function<bool()> const& expectListener)
{
    if (port <= 0 || port > 65535 || path.empty() || path.front() != '/')
        return std::nullopt;
    // The steady clock keeps the deadline in place when the system time is changed.
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    auto timeLeft = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()); };

    struct Socket {
        int fd = -1;
        ~Socket()
        {
            if (fd >= 0)
                close(fd);
        }
    } connection;
    // Waits for the socket to be ready for `events`, up to the deadline, giving up when the pool
    // begins to drain.
    auto await = [&](short events) {
        // Each poll lasts at most `drainCheck`, so draining is noticed soon: with 250 ms left the
        // polls take up to 100, 100 and 50 ms.
        while (!background::draining()) {
            auto left = timeLeft();
            if (left.count() <= 0)
                return false;
            pollfd wait { connection.fd, events, 0 };
            int ready = poll(&wait, 1, static_cast<int>(std::min(left, drainCheck).count()));
            // An error or hang-up also makes the socket ready; the call that follows the wait then
            // reports it.
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
        return false;
    };

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connection's own error, 0 once it is made.
    auto connectOnce = [&]() -> int {
        if (connect(connection.fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0)
            return 0;
        // A non-blocking connect normally reports EINPROGRESS and finishes later. A wait that
        // fails, also because of draining, becomes ETIMEDOUT, which the loop below does not retry.
        if (errno != EINPROGRESS)
            return errno;
        if (!await(POLLOUT))
            return ETIMEDOUT;
        // A socket turns writable when its connection fails as well, so the outcome has to be
        // asked for.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return errno;
        return error;
    };
    while (true) {
        // Each attempt gets a new socket, as one whose connection was refused is not used again.
        connection.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connection.fd < 0)
            return std::nullopt;
        int const error = connectOnce();
        if (error == 0)
            break;
        // Nothing listens yet. An engine that was just launched listens within milliseconds, so
        // trying again soon gets its first answer that much sooner than the next probe would.
        if (error != ECONNREFUSED || !expectListener || background::draining() || timeLeft() <= refusedRetry || !expectListener())
            return std::nullopt;
        // The descriptor is set to -1 as it is closed, so the destructor cannot close the same
        // number again after another thread has been given it.
        close(std::exchange(connection.fd, -1));
        std::this_thread::sleep_for(refusedRetry);
    }
    int const socketFd = connection.fd;
    // The question comes after the connection is made and before anything is sent, so a refusal
    // means that the token has not left the app.
    if (!admit())
        return std::nullopt;

    std::string const request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nAuthorization: Bearer " + token + "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    // One send may take only part of the request, so `sent` marks where to go on. MSG_NOSIGNAL
    // turns writing to a closed connection into an error instead of a SIGPIPE that could end the
    // app.
    for (std::size_t sent = 0; sent < request.size();) {
        ssize_t wrote = send(socketFd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (wrote > 0)
            sent += static_cast<std::size_t>(wrote);
        else if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return std::nullopt;
        else if (wrote < 0 && errno != EINTR && !await(POLLOUT))
            return std::nullopt;
    }

    std::string received;
    LoopbackAnswer answer;
    while (true) {
        char chunk[16 * 1024];
        // 0 means the peer has closed, which frameResponse needs to know; a negative result with
        // EAGAIN means that nothing is there yet.
        ssize_t got = recv(socketFd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return std::nullopt;
        if (got > 0)
            received.append(chunk, static_cast<std::size_t>(got));
        // A whole answer is returned at once, without waiting for the peer to close the
        // connection.
        switch (frameResponse(received, got == 0, largest, answer)) {
        case Framing::whole:
            return answer;
        case Framing::refused:
            return std::nullopt;
        case Framing::partial:
            if (got == 0)
                return std::nullopt;
            // The wait comes only after a read found nothing; after data the next read follows
            // directly.
            if (got < 0 && !await(POLLIN))
                return std::nullopt;
            break;
        }
    }
}

} // namespace vantrel::engine
