#include "engine_harness.h"

#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace enginetest;

namespace {

const std::string token = RunningEngine::token;
// Built from the string above, so the two definitions have to stay in this order.
const std::string bearer = "Bearer " + token;

// Works on its own copy. The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF.
std::string lowercase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}

TEST(EngineAccess, EveryRequestNeedsTheBearerToken)
{
    RunningEngine engine;
    struct Case {
        const char* what;
        std::optional<std::string> authorization;
        bool accepted;
    };
    // The wrong tokens differ in one way each: right length with other digits, one digit short at
    // 63, and one too many at 65. A comparison that stops at the shorter text would let one of the
    // last two through. The scheme name, unlike the token, may come in any letter case, as HTTP
    // has it.
    const Case cases[] = {
        { "no header", std::nullopt, false },
        { "another token", "Bearer " + std::string(64, 'f'), false },
        { "the token cut short", "Bearer " + token.substr(0, 63), false },
        { "the token with more", bearer + "0", false },
        { "another scheme", "Basic " + token, false },
        { "the bare token", token, false },
        { "an empty bearer", "Bearer ", false },
        { "the token", bearer, true },
        { "the scheme in other letter case", "bearer " + token, true },
    };
    // The unknown path is included because the token is checked before the path: without it the
    // answer is 401, not 404, so a refusal does not tell which paths exist.
    for (const auto& path : { "/health", "/v1/llm/providers", "/no/such/path" }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path) + " with " + c.what);
            Headers headers;
            // No value sends no header at all, which is a different case from a bearer with
            // nothing after it.
            if (c.authorization)
                headers.emplace_back("Authorization", *c.authorization);
            auto response = httpRequest(engine.port(), "GET", path, headers);
            ASSERT_TRUE(response);
            if (!c.accepted) {
                EXPECT_EQ(response->status, 401);
                // HTTP wants a 401 to name the scheme that would be accepted.
                EXPECT_EQ(response->header("WWW-Authenticate"), "Bearer");
                EXPECT_EQ(response->body.find("storage_mode"), std::string::npos);
            } else {
                // With the token the path decides: 404 for the unknown one, 200 for the two that
                // exist.
                EXPECT_EQ(response->status, std::string(path) == "/no/such/path" ? 404 : 200);
            }
        }
    }
}

TEST(EngineAccess, CorsAnswersOnlyTheAllowedOrigins)
{
    // The space after the comma is deliberate input: the second origin must match without it.
    RunningEngine engine(Environment { { "VANTREL_STUDIO_ALLOWED_ORIGINS", "vantrel-app://app, http://127.0.0.1:5173" } });

    for (const char* origin : { "vantrel-app://app", "http://127.0.0.1:5173" }) {
        SCOPED_TRACE(origin);
        auto allowed = engine.get("/health", { { "Origin", origin } });
        ASSERT_TRUE(allowed);
        EXPECT_EQ(allowed->status, 200);
        EXPECT_EQ(allowed->header("Access-Control-Allow-Origin"), origin);
        // The answer depends on the Origin header, so a cache must not hand the answer for one
        // origin to another.
        EXPECT_EQ(allowed->header("Vary"), "Origin");

        // The page must be able to read a refusal, or it cannot tell a bad token from no engine.
        auto refused = httpRequest(engine.port(), "GET", "/health", { { "Origin", origin } });
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401);
        EXPECT_EQ(refused->header("Access-Control-Allow-Origin"), origin);

        // Sent without a token, because a browser does not put the Authorization header on a
        // preflight. If the engine asked for it here, the page could never send its real request.
        auto preflight = httpRequest(engine.port(), "OPTIONS", "/v1/llm/providers",
            { { "Origin", origin }, { "Access-Control-Request-Method", "GET" }, { "Access-Control-Request-Headers", "authorization" } });
        ASSERT_TRUE(preflight);
        EXPECT_EQ(preflight->status, 204);
        EXPECT_EQ(preflight->header("Access-Control-Allow-Origin"), origin);
        // Header names have no fixed letter case, so the list is lowered before the search. A
        // missing header turns into an empty text, in which nothing is found, and the check fails
        // without an exception.
        EXPECT_NE(lowercase(preflight->header("Access-Control-Allow-Headers").value_or("")).find("authorization"), std::string::npos);
        EXPECT_NE(preflight->header("Access-Control-Allow-Methods").value_or("").find("GET"), std::string::npos);
    }

    // The second origin begins with an allowed one and the third is only the start of one, so just
    // a comparison of the whole text refuses both. "null" is what browsers send for a page without
    // an origin of its own.
    for (const char* origin : { "https://evil.example", "vantrel-app://app.evil", "vantrel-app://", "null" }) {
        SCOPED_TRACE(origin);
        auto answer = engine.get("/health", { { "Origin", origin } });
        ASSERT_TRUE(answer);
        // The request carries the token and is answered as usual. Leaving out the CORS header is
        // what makes the browser keep the answer from the page.
        EXPECT_EQ(answer->status, 200);
        EXPECT_FALSE(answer->header("Access-Control-Allow-Origin"));

        auto preflight = httpRequest(engine.port(), "OPTIONS", "/health",
            { { "Origin", origin }, { "Access-Control-Request-Method", "GET" }, { "Access-Control-Request-Headers", "authorization" } });
        ASSERT_TRUE(preflight);
        // A refused preflight also goes without the allow headers, so the browser does not send
        // the request that would follow.
        EXPECT_EQ(preflight->status, 403);
        EXPECT_FALSE(preflight->header("Access-Control-Allow-Origin"));
        EXPECT_FALSE(preflight->header("Access-Control-Allow-Headers"));
    }

    // Only a real preflight goes without the token.
    auto bareOptions = httpRequest(engine.port(), "OPTIONS", "/health");
    ASSERT_TRUE(bareOptions);
    // This OPTIONS request has neither an Origin nor a requested method, so it is treated like any
    // other request without a token.
    EXPECT_EQ(bareOptions->status, 401);
}

TEST(EngineAccess, WithoutAllowedOriginsNoOriginIsAnswered)
{
    // This entry stays as given, because the RunningEngine constructor fills in its own origin
    // only when the name is absent.
    RunningEngine engine(Environment { { "VANTREL_STUDIO_ALLOWED_ORIGINS", "" } });
    auto answer = engine.get("/health", { { "Origin", "vantrel-app://app" } });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_FALSE(answer->header("Access-Control-Allow-Origin"));
}

class EngineHealth : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : { "claude", "codex", "gemini" })
            writeScript(bin(tool), "exit 0");
        // The content looks like a script, but it is written as a plain file, for the case where a
        // path exists and still cannot be run.
        writeFile(bin("not-executable"), "#!/bin/sh\n");
    }

    std::string bin(const std::string& name) const { return (m_tools / name).string(); }

    // Stands for what the app gives the engine; "@name" is the path of that stand-in tool.
    Environment environment(Environment table) const
    {
        // "@claude" becomes the path of claude in the tools folder. "@missing" becomes a path in
        // the same folder where nothing was put. The table is a copy, so the caller's row keeps
        // its short names.
        for (auto& [name, value] : table) {
            if (!value.empty() && value[0] == '@')
                value = bin(value.substr(1));
        }
        return table;
    }

    // Starts an engine with that environment and gives its JSON answer at `path`.
    std::pair<nlohmann::json, std::string> answerAt(const std::string& path, const Environment& table) const
    {
        // The engine lives only for this call, so no setting carries over from one row to the
        // next.
        RunningEngine engine(environment(table));
        auto response = engine.get(path);
        // The null value makes the caller's check of the JSON type fail, and the text is printed
        // with it.
        if (!response)
            return { nullptr, "no answer" };
        // Expected, not asserted: the ASSERT macros return without a value, so they cannot be used
        // in a function that returns one.
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->header("Content-Type"), "application/json");
        // The raw body goes along with the parsed value so that callers can search the whole text
        // for a key and print it on failure.
        return { response->json(), response->body };
    }

    // Set while the fixture is constructed, which is before SetUp() writes into the folder.
    fs::path m_tools = makeTemporaryDirectory("tools");
};

TEST_F(EngineHealth, TheActiveAiFollowsTheBackendToolsAndKeys)
{
    const std::string secret = "sk-do-not-show-0123456789";
    // An empty active, kind or provider means that the engine must report no string there.
    // reasonMentions is a part of the reason, not the whole text.
    struct Case {
        const char* what;
        Environment environment;
        std::string backend;
        std::optional<std::string> active;
        std::optional<std::string> kind;
        std::optional<std::string> provider;
        std::string reasonMentions;
    };
    // With the automatic backend a usable tool comes before a key, and keys go in a fixed order
    // unless a provider is preferred. The cli and api backends do not fall back on each other: cli
    // with only a key, or api with only a tool, leaves nothing active. A tool and its provider
    // have different names, so claude goes with anthropic and codex with openai. An unknown
    // backend is reported as "auto", with the odd value named in the reason.
    const Case cases[] = {
        { "nothing given", {}, "auto", {}, {}, {}, "nothing usable" },
        { "automatic with Claude Code", { { "VANTREL_CLAUDE_CLI_PATH", "@claude" } }, "auto", "claude", "cli", "anthropic", "Claude Code" },
        { "a path that cannot run is no tool",
            { { "VANTREL_CLAUDE_CLI_PATH", "@not-executable" }, { "VANTREL_CODEX_CLI_PATH", "@codex" } }, "auto", "codex", "cli", "openai", "Codex" },
        { "automatic falls back to a key",
            { { "VANTREL_CLAUDE_CLI_PATH", "@missing" }, { "OPENAI_API_KEY", secret } }, "auto", "openai", "api", "openai", "OPENAI_API_KEY" },
        { "automatic keys in their order",
            { { "ANTHROPIC_API_KEY", secret }, { "GEMINI_API_KEY", secret } }, "auto", "anthropic", "api", "anthropic", "ANTHROPIC_API_KEY" },
        { "automatic with a preferred provider",
            { { "VANTREL_LLM_PROVIDER", "gemini" }, { "ANTHROPIC_API_KEY", secret }, { "GEMINI_API_KEY", secret } }, "auto", "gemini", "api", "gemini", "GEMINI_API_KEY" },
        { "a CLI login, the chosen one",
            { { "VANTREL_LLM_BACKEND", "cli" }, { "VANTREL_LLM_CLI", "gemini" }, { "VANTREL_CLAUDE_CLI_PATH", "@claude" }, { "VANTREL_GEMINI_CLI_PATH", "@gemini" } },
            "cli", "gemini", "cli", "gemini", "VANTREL_LLM_CLI" },
        { "a CLI login, the chosen one missing",
            { { "VANTREL_LLM_BACKEND", "cli" }, { "VANTREL_LLM_CLI", "codex" }, { "VANTREL_CLAUDE_CLI_PATH", "@claude" } }, "cli", {}, {}, {}, "VANTREL_CODEX_CLI_PATH" },
        { "a CLI login never takes a key",
            { { "VANTREL_LLM_BACKEND", "cli" }, { "ANTHROPIC_API_KEY", secret } }, "cli", {}, {}, {}, "no AI command-line tool" },
        { "a CLI login, the first given",
            { { "VANTREL_LLM_BACKEND", "cli" }, { "VANTREL_CODEX_CLI_PATH", "@codex" }, { "VANTREL_GEMINI_CLI_PATH", "@gemini" } }, "cli", "codex", "cli", "openai", "Codex" },
        { "an API key, the chosen provider",
            { { "VANTREL_LLM_BACKEND", "api" }, { "VANTREL_LLM_PROVIDER", "openai" }, { "OPENAI_API_KEY", secret }, { "VANTREL_CLAUDE_CLI_PATH", "@claude" } },
            "api", "openai", "api", "openai", "OPENAI_API_KEY" },
        { "an API key, Anthropic by default",
            { { "VANTREL_LLM_BACKEND", "api" }, { "ANTHROPIC_API_KEY", secret } }, "api", "anthropic", "api", "anthropic", "ANTHROPIC_API_KEY" },
        { "an API key that is not set",
            { { "VANTREL_LLM_BACKEND", "api" }, { "VANTREL_LLM_PROVIDER", "gemini" }, { "VANTREL_CLAUDE_CLI_PATH", "@claude" } }, "api", {}, {}, {}, "GEMINI_API_KEY" },
        { "an unknown provider", { { "VANTREL_LLM_BACKEND", "api" }, { "VANTREL_LLM_PROVIDER", "mistral" } }, "api", {}, {}, {}, "mistral" },
        { "an unknown backend is the automatic choice",
            { { "VANTREL_LLM_BACKEND", "turbo" }, { "VANTREL_CLAUDE_CLI_PATH", "@claude" } }, "auto", "claude", "cli", "anthropic", "turbo" },
    };
    // Turns whatever is not a string, null included, into an empty optional, so that it compares
    // directly with the expected value.
    auto optionalString = [](const nlohmann::json& value) {
        return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [health, body] = answerAt("/health", c.environment);
        ASSERT_TRUE(health.is_object()) << body;
        EXPECT_EQ(health["status"], "ok");
        EXPECT_EQ(health["storage_mode"], "local");
        EXPECT_EQ(health["version"], engineVersion());
        const auto& llm = health["llm"];
        EXPECT_EQ(llm["backend"], c.backend);
        EXPECT_EQ(optionalString(llm["active"]), c.active);
        EXPECT_EQ(optionalString(llm["kind"]), c.kind);
        EXPECT_EQ(optionalString(llm["provider"]), c.provider);
        // Asserted first because get<std::string>() throws on another type.
        ASSERT_TRUE(llm["reason"].is_string());
        EXPECT_NE(llm["reason"].get<std::string>().find(c.reasonMentions), std::string::npos) << llm["reason"];
        // Searches the whole body, so the key must not turn up in any field, the reason included.
        EXPECT_EQ(body.find(secret), std::string::npos);
    }
}

TEST_F(EngineHealth, TheProviderListSaysWhatEachProviderCanDo)
{
    // Connected means usable under the chosen backend, and active means the one in use. In the
    // first row both Anthropic and OpenAI are connected, but only Anthropic is active.
    struct Expected {
        std::string statusMentions;
        bool active;
        bool connected;
    };
    struct Case {
        const char* what;
        Environment environment;
        Expected anthropic, openai, gemini;
    };
    // The status tells what was found even when the backend does not use it. In the second row
    // Claude Code is found, yet Anthropic is not connected because the backend takes only keys;
    // the third row shows the reverse for a Gemini key.
    const Case cases[] = {
        { "automatic: a tool and a key both connect",
            { { "VANTREL_CLAUDE_CLI_PATH", "@claude" }, { "OPENAI_API_KEY", "k" } },
            { "Claude Code found", true, true }, { "API key set", false, true }, { "not set up", false, false } },
        { "an API key: tools do not connect",
            { { "VANTREL_LLM_BACKEND", "api" }, { "VANTREL_LLM_PROVIDER", "openai" }, { "OPENAI_API_KEY", "k" }, { "VANTREL_CLAUDE_CLI_PATH", "@claude" } },
            { "Claude Code found", false, false }, { "API key set", true, true }, { "not set up", false, false } },
        { "a CLI login: keys do not connect",
            { { "VANTREL_LLM_BACKEND", "cli" }, { "GEMINI_API_KEY", "k" }, { "VANTREL_CODEX_CLI_PATH", "@codex" } },
            { "not set up", false, false }, { "Codex found", true, true }, { "API key set", false, false } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [list, body] = answerAt("/v1/llm/providers", c.environment);
        ASSERT_TRUE(list.is_array()) << body;
        // The loop below indexes three entries, so a shorter list has to stop the test here.
        ASSERT_EQ(list.size(), 3u);
        const std::pair<const char*, const char*> names[] = { { "anthropic", "Anthropic" }, { "openai", "OpenAI" }, { "gemini", "Google Gemini" } };
        // Kept in the same order as the names above, since one index serves both and the engine's
        // list; the order of the answer is therefore checked as well.
        const Expected* expected[] = { &c.anthropic, &c.openai, &c.gemini };
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(names[i].first);
            EXPECT_EQ(list[i]["id"], names[i].first);
            EXPECT_EQ(list[i]["name"], names[i].second);
            ASSERT_TRUE(list[i]["status"].is_string());
            EXPECT_NE(list[i]["status"].get<std::string>().find(expected[i]->statusMentions), std::string::npos) << list[i]["status"];
            EXPECT_EQ(list[i]["active"], expected[i]->active);
            EXPECT_EQ(list[i]["connected"], expected[i]->connected);
        }
    }
}

TEST(EngineStart, RefusesAnyHostButTheLoopback)
{
    const Environment withToken = { { "VANTREL_STUDIO_TOKEN", token } };
    for (const char* host : { "0.0.0.0", "192.168.1.20", "::", "example.com", "127.0.0.1.example.com", "" }) {
        SCOPED_TRACE(host);
        // A free port and a valid token leave the host as the only reason to refuse.
        auto result = runEngine({ "--host", host, "--port", std::to_string(freePort()) }, withToken);
        EXPECT_NE(result.status, 0);
        // The status alone would not be enough: runEngine() also gives -1 when it has no exit
        // status. The message shows that the engine itself refused.
        EXPECT_NE(result.errors.find("refusing to listen"), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find("loopback"), std::string::npos);
        EXPECT_EQ(result.output.find("listening"), std::string::npos);
    }

    Environment fromEnvironment = withToken;
    // The same rule has to hold when the host comes from the environment and there are no
    // arguments.
    fromEnvironment["VANTREL_STUDIO_HOST"] = "0.0.0.0";
    fromEnvironment["VANTREL_STUDIO_PORT"] = std::to_string(freePort());
    auto result = runEngine({}, fromEnvironment);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.errors.find("refusing to listen on \"0.0.0.0\""), std::string::npos) << result.errors;
}

TEST(EngineStart, RefusesToServeWithoutATokenOrWithABadPort)
{
    // Host and port are good here, so the missing token is the only thing to complain about, and
    // the message must name the variable to set.
    auto untokened = runEngine({ "--host", "127.0.0.1", "--port", std::to_string(freePort()) }, {});
    EXPECT_NE(untokened.status, 0);
    EXPECT_NE(untokened.errors.find("VANTREL_STUDIO_TOKEN"), std::string::npos) << untokened.errors;

    // 70000 is above 65535, the highest port number; the others are not port numbers at all.
    for (const char* port : { "70000", "http", "-1", "" }) {
        SCOPED_TRACE(port);
        auto result = runEngine({ "--host", "127.0.0.1", "--port", port }, { { "VANTREL_STUDIO_TOKEN", token } });
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.errors.find("port"), std::string::npos) << result.errors;
    }
}

TEST(EngineStart, TakesHostAndPortFromTheEnvironment)
{
    int port = freePort();
    // Started directly because RunningEngine passes --host and --port, which would hide whether
    // the variables are read.
    ChildProcess engine({ engineProgram(), "", {},
        { { "VANTREL_STUDIO_TOKEN", token }, { "VANTREL_STUDIO_HOST", "localhost" }, { "VANTREL_STUDIO_PORT", std::to_string(port) } } });
    // The host was given as "localhost", but the line must show the numeric address, which is the
    // text that RunningEngine searches for.
    ASSERT_TRUE(engine.waitForOutput("listening on http://127.0.0.1:" + std::to_string(port))) << engine.errors();
    auto response = httpRequest(port, "GET", "/health", { { "Authorization", bearer } });
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

TEST(EngineStart, ASecondEngineCannotShareThePort)
{
    int port = freePort();
    const Environment environment = { { "VANTREL_STUDIO_TOKEN", token } };
    ChildProcess first({ engineProgram(), "", { "--host", "127.0.0.1", "--port", std::to_string(port) }, environment });
    // The first engine must hold the port before the second starts, or either of them could be the
    // one that fails.
    ASSERT_TRUE(first.waitForOutput("listening on"));

    auto second = runEngine({ "--host", "127.0.0.1", "--port", std::to_string(port) }, environment);
    EXPECT_NE(second.status, 0);
    EXPECT_NE(second.errors.find("couldn't listen on 127.0.0.1 port " + std::to_string(port)), std::string::npos) << second.errors;

    // Asks several times, so that the first engine is seen to go on serving after the second one's
    // attempt and not just to answer once.
    for (int i = 0; i < 4; ++i) {
        auto response = httpRequest(port, "GET", "/health", { { "Authorization", bearer } });
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
    }
}

TEST(EngineLife, SigtermEndsItCleanlyEvenWithAConnectionOpen)
{
    RunningEngine engine;

    // A browser keeps its connection open after an answer; that must not hold the engine up.
    int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connection is made by hand because httpRequest() asks the engine to close it after the
    // answer. The request below has no such header, so under HTTP/1.1 the connection stays open.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(engine.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer + "\r\n\r\n";
    ::send(held, request.data(), request.size(), MSG_NOSIGNAL);
    // The log line shows that the request was handled, so the signal finds a connection that is
    // idle but still open.
    ASSERT_TRUE(engine.process().waitForOutput("GET /health 200"));

    engine.process().signal(SIGTERM);
    // The socket is closed only after this, so the engine has to exit while the client still holds
    // its end.
    EXPECT_EQ(engine.process().wait(), 0);
    ::close(held);
}

TEST(EngineLife, LogsOneLinePerRequestAndNeverTheToken)
{
    RunningEngine engine;
    ASSERT_TRUE(engine.get("/health"));
    // Puts the token in the query on purpose. The log is expected to show the path without the
    // query, which keeps the token out of it.
    ASSERT_TRUE(engine.get("/v1/llm/providers?debug=" + token));
    ASSERT_TRUE(httpRequest(engine.port(), "GET", "/health"));
    // A path that decodes to a line break must not forge a line of its own.
    ASSERT_TRUE(engine.get("/x%0AGET%20/forged%20200"));
    // The engine is stopped and its streams are closed before the log is read, so that no late
    // line is missed.
    engine.process().signal(SIGTERM);
    ASSERT_EQ(engine.process().wait(), 0);
    engine.process().waitForClose();

    std::string log = engine.process().output();
    // The line breaks on both sides make this match a whole line, so extra text such as a query
    // would fail it. The listening line comes before the first request and supplies the leading
    // break.
    EXPECT_NE(log.find("\nGET /health 200\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nGET /v1/llm/providers 200\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nGET /health 401\n"), std::string::npos) << log;
    // %0A decodes to a line feed and %20 to a space, so a log that wrote the decoded path as it is
    // would hold this line. The request must still be logged, which the 404 below checks.
    EXPECT_EQ(log.find("\nGET /forged 200"), std::string::npos) << log;
    EXPECT_NE(log.find(" 404\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos);
    // Both streams are searched, since a token in an error message would be as bad as one in the
    // request log.
    EXPECT_EQ(engine.process().errors().find(token), std::string::npos);
}
