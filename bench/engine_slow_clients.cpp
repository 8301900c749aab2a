// How fast the staged reference engine answers /health with its token while slow clients hold
// connections: none, idle connections that send nothing, and connections that send their headers a
// byte at a time. The app's probe gives up after 1.5 seconds.
// Usage: engine_slow_clients [probes per case, default 200] [slow connections, default 64]
//        [engine program, default the staged one: another build, to compare]
#include "support/ChildProcess.h"
#include "support/Engines.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace vantrel::testing;

namespace {

using Clock = std::chrono::steady_clock;
// The same value reaches the engine through its environment and each probe through its
// Authorization header, so the two have to stay identical for a probe to count as authorised.
constexpr char const* token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Returns a blocking socket that the caller has to close, or -1 once a failed connect has closed
// it here.
int connectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopbackAddress(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Milliseconds for one authorised GET of /health, to the end of the answer; negative on failure.
double probe(int port)
{
    // The clock starts before the connect, so setting up the connection is part of the time.
    auto begin = Clock::now();
    int fd = connectTo(port);
    if (fd < 0)
        return -1;
    // "Connection: close" lets the read loop below find the end of the answer from recv returning
    // 0, without parsing a length.
    std::string request = std::string("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ") + token + "\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    pollfd entry { fd, POLLIN, 0 };
    // The five seconds limit each wait, not the whole answer; when one runs out, whatever has
    // arrived so far is judged below.
    while (poll(&entry, 1, 5000) > 0) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    // Only the start of the answer is compared, so another status, or no answer at all, counts as
    // a failure.
    if (answer.rfind("HTTP/1.1 200", 0) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// Probes run one after another. Failed ones are only counted and stay out of the percentiles, so
// the times have to be read together with the failure count.
void report(char const* what, int port, int probes)
{
    std::vector<double> samples;
    int failed = 0;
    for (int i = 0; i < probes; ++i) {
        double took = probe(port);
        if (took < 0)
            ++failed;
        else
            samples.push_back(took);
        std::this_thread::sleep_for(5ms);
    }
    std::sort(samples.begin(), samples.end());
    // The index is cut to a whole number and capped at the last sample: with 200 samples the
    // median is index 100 and p99 is index 198.
    auto at = [&](double share) { return samples.empty() ? 0.0 : samples[std::min(samples.size() - 1, static_cast<size_t>(share * samples.size()))]; };
    std::printf("%-34s median %6.2f ms  p99 %6.2f ms  max %7.2f ms  failed %d/%d\n", what, at(0.5), at(0.99),
        samples.empty() ? 0.0 : samples.back(), failed, probes);
}

} // namespace

int main(int argc, char** argv)
{
    int const probes = argc > 1 ? std::atoi(argv[1]) : 200;
    int const slow = argc > 2 ? std::atoi(argv[2]) : 64;
    auto engine = argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::path(VANTREL_STAGE_DIR) / "lib/vantrel-studio/engine/vantrel-studio-api";
    auto environment = inheritedEnvironment();
    environment["VANTREL_STUDIO_TOKEN"] = token;
    // Port 0 leaves the number open until the engine is listening, so it has to be read from the
    // banner below.
    ChildProcess process({ engine, "", { "--host", "127.0.0.1", "--port", "0" }, environment });
    if (!process.waitForOutput("\n")) {
        std::fprintf(stderr, "the engine did not start: %s\n", process.errors().c_str());
        return 2;
    }
    std::smatch match;
    // The match keeps iterators into this string, so it has to outlive the use of match[1].
    std::string banner = process.output();
    if (!std::regex_search(banner, match, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)")))
        return 2;
    int const port = std::stoi(match[1]);
    std::printf("engine %s, %d probes per case, %d slow connections\n", engine.c_str(), probes, slow);

    report("no other clients", port, probes);

    // These stay open for the whole report and are closed before the next case, which then
    // measures its own connections only.
    std::vector<int> idle;
    for (int i = 0; i < slow; ++i)
        idle.push_back(connectTo(port));
    report("idle connections", port, probes);
    for (int fd : idle)
        close(fd);

    std::vector<int> tricklers;
    for (int i = 0; i < slow; ++i)
        tricklers.push_back(connectTo(port));
    std::atomic<bool> stop { false };
    std::thread trickle([&] {
        // No blank line ever ends these headers, so the request stays incomplete. The text is
        // 4,143 bytes long, about seven minutes at one byte every 100 ms.
        std::string const head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4096, 'a');
        for (size_t sent = 0; !stop; ++sent) {
            // MSG_DONTWAIT keeps one full connection from holding up the others.
            for (int fd : tricklers)
                send(fd, head.data() + sent % head.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(100ms);
        }
    });
    report("connections trickling headers", port, probes);
    // The thread uses the descriptors by reference, so it is stopped and joined before they are
    // closed.
    stop = true;
    trickle.join();
    for (int fd : tricklers)
        close(fd);
    return 0;
}
