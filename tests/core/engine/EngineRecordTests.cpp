/*
 * Tests what passes between the engine and its starters: the record and launch files on disk, the
 * health answer over loopback HTTP, and JSON requests made through a manager. Decoding and framing
 * are checked with tables of input and expected result, and a failing row prints its input. The
 * network tests talk to engine processes or to small listeners run by threads here, which can send
 * bytes a proper server would not. Requests through the manager are tasks on the main loop, so an
 * answer that needs the network arrives only while a test runs that loop.
 */
#include "EngineTestSupport.h"

#include "core/engine/EngineManager.h"
#include "core/engine/LoopbackGet.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::testing;
using Info = EngineManager::Info;
using Health = EngineManager::Health;

namespace {

// A loopback listener that answers each connection with fixed bytes, or never answers at all.
class RawServer {
public:
    // Without a reply no thread is started and nothing calls accept(). The kernel still completes
    // connections to a listening socket, so a client connects and then waits in vain.
    explicit RawServer(std::optional<std::string> reply)
    {
        m_socket = loopbackSocket(0, Listen::yes);
        m_port = localPort(m_socket);
        if (reply) {
            // The reply is copied into the thread, since the parameter is gone once the
            // constructor returns. The socket must be stored before this point because the thread
            // reads it at once.
            m_thread = std::thread([this, reply = *reply] {
                while (true) {
                    int connection = accept(m_socket, nullptr, nullptr);
                    // accept() fails once the destructor has shut the socket down. The flag covers
                    // a connection that arrives just before that, which is closed without an
                    // answer.
                    if (connection < 0 || m_done.load()) {
                        if (connection >= 0)
                            close(connection);
                        return;
                    }
                    char request[4096];
                    // The request is read before answering, because closing a TCP socket with
                    // unread input can reset the connection and lose the reply on its way.
                    [[maybe_unused]] auto got = read(connection, request, sizeof request);
                    [[maybe_unused]] auto sent = write(connection, reply.data(), reply.size());
                    close(connection);
                }
            });
        }
    }
    ~RawServer()
    {
        // The order matters: set the flag, wake the blocked accept() with shutdown, join, and
        // close last. Closing earlier would free the descriptor number for reuse while the thread
        // may still pass it to accept().
        m_done.store(true);
        shutdown(m_socket, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        close(m_socket);
    }
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_done { false };
    std::thread m_thread;
};

// The length is counted from the body, so a body of "{}" is announced as 2 bytes and the framing
// agrees with what is sent.
std::string httpAnswer(int status, std::string const& body)
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// The outer optional tells whether the request has finished, the inner one whether it brought
// JSON. The path is taken by value to live in the coroutine's frame, while the manager and the
// target must outlive the task.
Task<> fetchInto(EngineManager& manager, std::string path, std::optional<std::optional<nlohmann::json>>& into)
{
    into = co_await manager.getJSON(std::move(path));
}

} // namespace

TEST(EngineRecord, DecodesWhatOtherStartersWriteAndRefusesBrokenRecords)
{
    struct Case {
        char const* text;
        std::optional<Info> expected;
    };
    // A null counts as an absent key and unknown keys are ignored, but a known key of the wrong
    // type refuses the whole record. A pid of 0 stays distinct from no pid. 4294967297 is 2^32 + 1
    // and must survive in full: cut to 32 bits it would name process 1.
    Case const cases[] = {
        { R"({"port": 41787, "token": "t", "pid": null})", record(41787, "t") },
        { R"({"port": 5, "token": "t", "pid": 12, "version": "1.2", "storageMode": "local", "startedBy": "vantrel-mcp", "extra": [1]})",
            record(5, "t", 12, "1.2", "local", "vantrel-mcp") },
        { R"({"port": 5, "token": "t", "pid": 0})", record(5, "t", 0) },
        { R"({"port": 5, "token": "t", "pid": 4294967297})", record(5, "t", 4294967297) },
        { R"({"port": 5, "token": "t", "version": null, "startedBy": null})", record(5, "t") },
        { R"({"port": 5})", std::nullopt },
        { R"({"token": "t"})", std::nullopt },
        { R"({"port": "5", "token": "t"})", std::nullopt },
        { R"({"port": 5, "token": 7})", std::nullopt },
        { R"({"port": 5, "token": "t", "pid": "12"})", std::nullopt },
        { R"({"port": 5, "token": "t", "pid": 1.5})", std::nullopt },
        { R"({"port": 5, "token": "t", "pid": 1e30})", std::nullopt },
        { R"({"port": 5, "token": "t", "version": 3})", std::nullopt },
        { R"([{"port": 5, "token": "t"}])", std::nullopt },
        { R"({"port": 5, "token": "t")", std::nullopt },
        { "not json at all", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& entry : cases)
        EXPECT_EQ(engine::decodeRecord(entry.text), entry.expected) << entry.text;
}

TEST(EngineRecord, IsWrittenCompactInItsKeyOrderWithoutEmptyKeysAndPrivately)
{
    EXPECT_EQ(engine::encodeRecord(record(41787, "ab", 42, "1.0", "local")),
        R"({"port":41787,"token":"ab","pid":42,"version":"1.0","storageMode":"local"})");
    EXPECT_EQ(engine::encodeRecord(record(1, "x")), R"({"port":1,"token":"x"})");
    EXPECT_EQ(engine::encodeRecord(record(1, "x", {}, {}, {}, "vantrel-mcp")),
        R"({"port":1,"token":"x","startedBy":"vantrel-mcp"})");

    // Must hold before the first write, or the check for 0700 below would tell only how someone
    // else had made the directory.
    ASSERT_FALSE(std::filesystem::exists(engine::dataDirectory()));
    Info info = record(7, "secret", 9, {}, "local");
    engine::writeRecord(info);
    EXPECT_EQ(modeOf(engine::dataDirectory()), 0700u);
    EXPECT_EQ(modeOf(engine::recordFile()), 0600u);
    EXPECT_EQ(engine::readRecord(), info);

    // The second write meets an existing file and has to replace it, so the port read back is 8
    // and no longer 7.
    info.port = 8;
    engine::writeRecord(info);
    EXPECT_EQ(engine::readRecord(), info);
    engine::deleteRecord();
    EXPECT_FALSE(engine::readRecord());
    // Nothing is left to delete here. The call must return quietly, as an exception would fail the
    // test.
    engine::deleteRecord();
}

TEST(EngineRecord, LaunchFileHoldsOnlyWhatAnotherStarterNeeds)
{
    EngineManager::Environment environment {
        { "VANTREL_STUDIO_TOKEN", "secret-token" },
        { "VANTREL_STUDIO_PORT", "41787" },
        { "VANTREL_STUDIO_HOST", "127.0.0.1" },
        { "ANTHROPIC_API_KEY", "sk-secret" },
        { "HOME", "/home/someone" },
        { "VANTREL_LLM_BACKEND", "api" },
        { "VANTREL_LLM_PROVIDER", "openai" },
        { "VANTREL_LLM_CLI", "" },
        { "VANTREL_STUDIO_ALLOWED_ORIGINS", "vantrel-app://app" },
        { "VANTREL_STUDIO_SHELL", "mac" },
        { "PATH", "/usr/bin:/bin" },
        { "VANTREL_CLAUDE_CLI_PATH", "/usr/bin/claude" },
    };
    engine::writeLaunchFile(environment);
    EXPECT_EQ(modeOf(engine::launchFile()), 0600u);
    auto written = nlohmann::json::parse(readFile(engine::launchFile()));
    // Whole objects are compared, so one key too many fails as surely as a missing one, whatever
    // their order. Token, port, host, API key and HOME stay out, and so does VANTREL_LLM_CLI
    // because its value is empty.
    EXPECT_EQ(written, nlohmann::json::parse(R"({"env": {
        "VANTREL_LLM_BACKEND": "api", "VANTREL_LLM_PROVIDER": "openai",
        "VANTREL_STUDIO_ALLOWED_ORIGINS": "vantrel-app://app", "VANTREL_STUDIO_SHELL": "mac",
        "PATH": "/usr/bin:/bin", "VANTREL_CLAUDE_CLI_PATH": "/usr/bin/claude"}})"));
}

TEST(EngineHealthAnswer, TakesOnlyStringMembers)
{
    struct Case {
        char const* body;
        Health expected;
    };
    // Unlike a record, a health answer is never refused: a member of the wrong type is dropped and
    // the rest kept, and text that is not JSON gives an empty Health. The last row shows that a
    // "backend" beside "llm" is not taken for the one inside it.
    Case const cases[] = {
        { "ok", health() },
        { "", health() },
        { "[1, 2]", health() },
        { R"({"storage_mode": 1, "version": null})", health() },
        { R"({"storage_mode": "local", "version": "2.0", "llm": "claude"})", health("local", "2.0") },
        { R"({"llm": {"backend": "auto", "active": "codex", "kind": "cli", "provider": "openai", "reason": "signed in"}})",
            health({}, {}, "auto", "codex", "cli", "openai", "signed in") },
        { R"({"llm": {"backend": true, "active": 3, "kind": null, "provider": {}, "reason": []}, "backend": "top"})", health() },
    };
    for (auto const& entry : cases)
        EXPECT_EQ(engine::decodeHealth(entry.body), entry.expected) << entry.body;
}

// The probe's own reading of a response: the body by its length, its chunks or the connection's
// end; anything else is refused or waits for more.
TEST(EngineHealthProbe, FramesAResponseByLengthChunksOrItsEnd)
{
    using engine::Framing;
    // "ended" says whether the peer has closed the connection, which decides if missing bytes may
    // still come. Status and body count only in rows that expect a whole response.
    struct Case {
        std::string bytes;
        bool ended;
        Framing expected;
        int status = 0;
        std::string body = {};
    };
    // One byte over the limit of 64 passed to frameResponse() below, so the announced length alone
    // is reason to refuse it.
    std::string const tooLong = "HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'x');
    // A length of 2 cuts "ok and more" to "ok". A length of 5 with 2 bytes is partial while the
    // connection is open and refused once it has ended. Chunks of 2 and 3 bytes join to "ok!!!",
    // whereas "okay" in a chunk of 2 has "ay" where the line end belongs. The chunk size of
    // sixteen f digits is 2^64 - 1, which would wrap around in a 64-bit sum.
    Case const cases[] = {
        { "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, Framing::whole, 200, "ok" },
        { "HTTP/1.1 200 OK\r\ncontent-length:  2 \r\n\r\nok and more", false, Framing::whole, 200, "ok" },
        { "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nok", false, Framing::partial },
        { "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nok", true, Framing::refused },
        { "HTTP/1.0 503 Service Unavailable\r\n\r\nbusy", true, Framing::whole, 503, "busy" },
        { "HTTP/1.0 200 OK\r\n\r\nto the end", false, Framing::partial },
        { "HTTP/1.1 204\r\nServer: x\r\n\r\n", true, Framing::whole, 204, "" },
        { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nok\r\n3\r\n!!!\r\n0\r\n\r\n", false, Framing::whole, 200, "ok!!!" },
        { "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\nTrailer: 1\r\n\r\n", false, Framing::whole, 200, "ok" },
        { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", false, Framing::partial },
        { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", true, Framing::refused },
        { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nok\r\n0\r\n\r\n", false, Framing::refused },
        { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokay\r\n0\r\n\r\n", false, Framing::refused },
        { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nok", false, Framing::refused },
        { "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nokk", false, Framing::refused },
        { "HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\nok", false, Framing::refused },
        { tooLong, false, Framing::refused },
        { "HTTP/1.1 200 OK\r\nno colon\r\n\r\n", true, Framing::refused },
        { "SSH-2.0-OpenSSH_9.2\r\n\r\n", true, Framing::refused },
        { "HTTP/2 200\r\n\r\n", true, Framing::refused },
        { "HTTP/1.1 2000 OK\r\n\r\n", true, Framing::refused },
        { "HTTP/1.1 200 OK\r\nContent-Le", false, Framing::partial },
        { "HTTP/1.1 200 OK\r\nContent-Le", true, Framing::refused },
        { "HTTP/1.1 200 OK\r\nX: " + std::string(70 * 1024, 'h'), false, Framing::refused },
        { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(70 * 1024, '\n'), false, Framing::refused },
    };
    for (auto const& entry : cases) {
        engine::LoopbackAnswer answer;
        EXPECT_EQ(engine::frameResponse(entry.bytes, entry.ended, 64, answer), entry.expected) << entry.bytes.substr(0, 120);
        if (entry.expected == Framing::whole) {
            EXPECT_EQ(answer, (engine::LoopbackAnswer { entry.status, entry.body })) << entry.bytes.substr(0, 120);
        }
    }
}

TEST(EngineHealthProbe, AnswersOnlyForA200FromAnHTTPServer)
{
    ExternalEngine engine(fakeEngine(), unusedPort(), "right-token", { { "FAKE_ENGINE_HEALTH", "ok" } });
    ASSERT_TRUE(engine.waitUntilAnswering());
    // An empty Health is still an answer: the engine counts as live, unlike in the checks below,
    // where the probe returns no value.
    EXPECT_EQ(probe(engine.port(), "right-token"), health()) << "a live engine whose answer is not JSON";
    EXPECT_FALSE(probe(engine.port(), "wrong-token")) << "401";

    // Started early and probed last, so that it can come up while the other servers are tried.
    ExternalEngine failing(fakeEngine(), unusedPort(), "t", { { "FAKE_ENGINE_STATUS", "503" } });
    RawServer garbage(std::string("SSH-2.0-OpenSSH_9.2\r\n"));
    RawServer redirect(httpAnswer(302, ""));
    RawServer silent(std::nullopt);
    EXPECT_FALSE(probe(garbage.port(), "t")) << "not HTTP";
    EXPECT_FALSE(probe(redirect.port(), "t"));
    EXPECT_FALSE(probe(unusedPort(), "t")) << "nobody listening";
    // Port 0 and 70000 lie outside the range a client can connect to. Cut to 16 bits, 70000 would
    // become 4464 and reach some other program.
    EXPECT_FALSE(probe(0, "t"));
    EXPECT_FALSE(probe(70000, "t"));
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe(silent.port(), "t")) << "no answer";
    EXPECT_LT(std::chrono::steady_clock::now() - before, 8s) << "the probe gives up on its own";
    // Waits for the listening port only, since this engine answers with 503. Without the wait, a
    // refused connection could pass for the refused status.
    ASSERT_TRUE(failing.waitUntilListening());
    EXPECT_FALSE(probe(failing.port(), "t")) << "503";
}

// A listener that is expected (the engine was just launched) is waited for within the probe's
// own time limit; one that nobody expects, or one whose engine is gone, is not.
TEST(EngineHealthProbe, ARefusedConnectionIsTriedAgainOnlyWhileAListenerIsExpected)
{
    struct Case {
        char const* what;
        bool expected; // a listener is expected at all
        int expectedFor; // calls of the expectation that say yes; -1: every call
        bool answered;
    };
    Case const cases[] = {
        { "a listener 50 ms after the first refusal", true, -1, true },
        { "nobody expected to listen", false, 0, false },
        { "the engine gone after a few tries", true, 3, false },
    };
    for (auto const& entry : cases) {
        // Nothing listens on this port until the thread has slept for 50 ms, so the first attempt
        // is refused in all three cases.
        int const port = unusedPort();
        std::atomic<bool> stop { false };
        std::thread listener([&] {
            std::this_thread::sleep_for(50ms);
            int socket = loopbackSocket(port, Listen::yes);
            while (!stop.load()) {
                // Polls in steps of 20 ms to notice the stop flag. In the cases where the client
                // gives up before connecting, a plain accept() would block and the join below
                // would never return.
                pollfd wait { socket, POLLIN, 0 };
                if (poll(&wait, 1, 20) <= 0)
                    continue;
                int connection = accept(socket, nullptr, nullptr);
                char request[4096];
                [[maybe_unused]] auto got = read(connection, request, sizeof request);
                std::string const reply = httpAnswer(200, "{}");
                [[maybe_unused]] auto sent = write(connection, reply.data(), reply.size());
                close(connection);
            }
            close(socket);
        });
        int calls = 0;
        std::function<bool()> expectation;
        // An empty function stands for nobody expecting a listener. With a limit of 3 the calls
        // numbered 0, 1 and 2 say yes and the fourth says no; with -1 the test short-circuits and
        // nothing is counted.
        if (entry.expected)
            expectation = [&] { return entry.expectedFor < 0 || calls++ < entry.expectedFor; };
        auto before = std::chrono::steady_clock::now();
        auto answer = engine::loopbackGet(port, "/health", "t", 1500ms, 1024, [] { return true; }, expectation);
        auto took = std::chrono::steady_clock::now() - before;
        // The thread is joined before the checks because it uses this iteration's local variables
        // and must be gone when they are.
        stop.store(true);
        listener.join();
        EXPECT_EQ(answer.has_value(), entry.answered) << entry.what;
        if (!entry.answered) {
            // The bound lies below the limit of 1500 ms given to the request, so running into that
            // limit would fail here.
            EXPECT_LT(took, 1000ms) << entry.what << ": gives up at once rather than at the time limit";
        }
    }
}

TEST(EngineHealthProbe, UsesNoProxyForTheLoopbackEngine)
{
    // The proxy gives a valid 200 answer of its own, so a request sent through it would succeed
    // and be recognised only by its storage mode.
    RawServer proxy(httpAnswer(200, R"({"storage_mode": "proxy"})"));
    std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnvironment http("http_proxy", address.c_str());
    ScopedEnvironment all("ALL_PROXY", address.c_str());
    // An inherited no_proxy could exempt loopback addresses, and the test would then pass without
    // proving anything.
    ScopedEnvironment none("no_proxy", nullptr);
    ExternalEngine engine(fakeEngine(), unusedPort(), "t");
    ASSERT_TRUE(engine.waitUntilAnswering());
    auto answer = probe(engine.port(), "t");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->storageMode, "local");
}

TEST(EngineJSONRequest, AsksOnlyAReadyEngine)
{
    EngineManager manager;
    std::optional<std::optional<nlohmann::json>> answer;
    // The task runs inside spawn() up to its first wait. With no engine ready there is nothing to
    // wait for, so the answer is there before the main loop runs.
    testTasks().spawn(fetchInto(manager, "/v1/llm/providers", answer));
    EXPECT_TRUE(answer.has_value()) << "answered at once, without a request";
    EXPECT_FALSE(*answer);

    ScopedEnvironment program("VANTREL_STUDIO_API_PATH", referenceEngine().c_str());
    bool finished = false;
    startInBackground(manager, finished);
    ASSERT_TRUE(std::holds_alternative<EngineManager::Starting>(manager.state.get()));
    // Emptied before each new request, or the previous answer would satisfy the has_value() checks
    // that follow.
    answer.reset();
    testTasks().spawn(fetchInto(manager, "/v1/llm/providers", answer));
    EXPECT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);

    ASSERT_TRUE(runMainLoopUntil([&] { return finished; }, 30s));
    ASSERT_TRUE(manager.readyInfo());
    answer.reset();
    testTasks().spawn(fetchInto(manager, "/v1/llm/providers", answer));
    ASSERT_TRUE(runMainLoopUntil([&] { return answer.has_value(); }));
    // These are ASSERTs because the following lines look inside both optionals and then into the
    // array.
    ASSERT_TRUE(*answer);
    ASSERT_TRUE((*answer)->is_array());
    ASSERT_EQ((*answer)->size(), 3u);
    EXPECT_EQ((**answer)[0]["id"], "anthropic");

    answer.reset();
    // The engine is ready now, so this request does go out. The outer optional is filled once the
    // answer arrives, and a 404 leaves the inner one empty, just as an engine that is not ready
    // does.
    testTasks().spawn(fetchInto(manager, "/missing", answer));
    ASSERT_TRUE(runMainLoopUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer) << "404";
    stopAndWait(manager);
}
