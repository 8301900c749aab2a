/*
 * Runs the engine in its agent mode and checks what the agent, the app and the file system each
 * get from it. An AgentServer owns one child process: request() builds a JSON-RPC message, and
 * call() writes it as one line and takes the next output line as its answer, so requests go one at
 * a time and in order. The tests wait for the answer to initialize before they look at
 * engine.json, the record that holds the port and token for reaching the same process over HTTP.
 * When the process ends, its own record must be gone, while the record of another live engine must
 * stay as it was.
 */
#include "engine_harness.h"

#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

using namespace enginetest;

namespace {

// The engine as an AI agent starts it: through the `vantrel-mcp` link, speaking MCP on its
// standard input and output.
class AgentServer {
public:
    // The argument list is empty, so only the link's path and the environment can tell the engine
    // which mode to run in.
    explicit AgentServer(Environment environment)
        : m_process({ agentLink(), agentLink().string(), {}, std::move(environment) })
    {
    }

    ChildProcess& process() { return m_process; }

    // Pairs an answer with its message by order alone; ids are not compared. A message that gets
    // no answer must therefore go through process().send(), or this would take the line meant for
    // a later request. Gives null when no line comes and a discarded value when the line is not
    // JSON, because parse is told not to throw; is_object() is false for both.
    nlohmann::json call(const nlohmann::json& message)
    {
        m_process.send(message.dump() + "\n");
        auto line = m_process.nextLine();
        if (!line)
            return nullptr;
        return nlohmann::json::parse(*line, nullptr, false);
    }

    nlohmann::json request(int id, const std::string& method, nlohmann::json params = nlohmann::json::object())
    {
        return call({ { "jsonrpc", "2.0" }, { "id", id }, { "method", method }, { "params", std::move(params) } });
    }

    // Uses id 1, so the requests that the tests send afterwards count from 2.
    nlohmann::json initialize()
    {
        return request(1, "initialize",
            { { "protocolVersion", "2025-03-26" }, { "capabilities", nlohmann::json::object() },
                { "clientInfo", { { "name", "test-agent" }, { "version", "1" } } } });
    }

private:
    ChildProcess m_process;
};

// A record that is not JSON gives a discarded value instead of an exception.
nlohmann::json readRecord(const fs::path& file)
{
    return nlohmann::json::parse(readFile(file), nullptr, false);
}

}

TEST(AgentServerMode, RecordsTheEngineAndAnswersMcp)
{
    fs::path folder = makeTemporaryDirectory("agent");
    // Neither of these two folders is made here, so the engine has to create both before it can
    // write its record, and the 0700 check below is about a folder it made itself.
    fs::path data = folder / "nested" / "data";
    AgentServer server({ { "VANTREL_HOME", data.string() }, { "HOME", folder.string() } });

    auto initialized = server.initialize();
    ASSERT_TRUE(initialized.is_object()) << server.process().errors();
    EXPECT_EQ(initialized["jsonrpc"], "2.0");
    EXPECT_EQ(initialized["id"], 1);
    EXPECT_EQ(initialized["result"]["protocolVersion"], "2025-03-26");
    EXPECT_EQ(initialized["result"]["serverInfo"]["name"], "vantrel");
    EXPECT_EQ(initialized["result"]["serverInfo"]["version"], engineVersion());
    EXPECT_TRUE(initialized["result"]["capabilities"]["tools"].is_object());

    // The launch record, as the app reads it to take the engine over.
    fs::path recordFile = data / "engine.json";
    ASSERT_TRUE(fs::exists(recordFile));
    // The record holds the bearer token, so no other user may read the file or enter its folder.
    EXPECT_EQ(modeOf(recordFile), 0600u);
    EXPECT_EQ(modeOf(data), 0700u);
    std::string recordText = readFile(recordFile);
    // regex_match has to cover the whole text, so this also fixes the order of the keys and rules
    // out spaces and a line break at the end. The token is 64 lowercase hex digits, which is 32
    // bytes.
    EXPECT_TRUE(std::regex_match(recordText,
        std::regex("\\{\"port\":[0-9]+,\"token\":\"[0-9a-f]{64}\",\"pid\":[0-9]+,\"version\":\"[^\"]+\",\"storageMode\":\"local\",\"startedBy\":\"vantrel-mcp\"\\}")))
        << recordText;
    auto record = readRecord(recordFile);
    // The recorded pid must be the child started here, not a process that this child started in
    // turn.
    EXPECT_EQ(record["pid"], server.process().pid());
    EXPECT_EQ(record["version"], engineVersion());
    int port = record["port"];
    std::string token = record["token"];

    // The port and token come from the record alone, which shows that the record is enough to
    // reach the engine.
    auto health = httpRequest(port, "GET", "/health", { { "Authorization", "Bearer " + token } });
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->json()["storage_mode"], "local");
    EXPECT_EQ(httpRequest(port, "GET", "/health")->status, 401);

    // A notification gets no answer, so the next line is the ping's.
    server.process().send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
    auto ping = server.request(2, "ping");
    EXPECT_EQ(ping["id"], 2);
    EXPECT_EQ(ping["result"], nlohmann::json::object());

    auto listed = server.request(3, "tools/list");
    // Asserted, not expected, because the following lines index the first tool.
    ASSERT_EQ(listed["result"]["tools"].size(), 1u) << listed;
    const auto& tool = listed["result"]["tools"][0];
    EXPECT_EQ(tool["name"], "engine_health");
    EXPECT_TRUE(tool["description"].is_string());
    EXPECT_EQ(tool["inputSchema"]["type"], "object");

    auto called = server.request(4, "tools/call", { { "name", "engine_health" }, { "arguments", nlohmann::json::object() } });
    const auto& result = called["result"];
    EXPECT_EQ(result["isError"], false) << called;
    ASSERT_EQ(result["content"][0]["type"], "text");
    // The tool names the port found in the record, so the MCP side and the HTTP side describe the
    // same listener.
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find("http://127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_EQ(result["structuredContent"]["status"], "ok");
    EXPECT_EQ(result["structuredContent"]["version"], engineVersion());
    EXPECT_TRUE(result["structuredContent"]["llm"].is_object());
    // The agent sees the whole answer, so the search covers its full text and not just the fields
    // checked above.
    EXPECT_EQ(called.dump().find(token), std::string::npos);

    struct Bad {
        std::string line;
        // A JSON value, because the id to expect can be a number, a string or null.
        nlohmann::json id;
        int code;
    };
    // The codes are those of JSON-RPC: -32700 for text that does not parse, -32600 for JSON that
    // is no valid request, -32601 for an unknown method and -32602 for bad parameters. An id that
    // can be read comes back even in a refusal, as with 7, which has no method; the array and the
    // broken text have none to give, so null is expected.
    const Bad bad[] = {
        { R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"drop_tables"}})", 5, -32602 },
        { R"({"jsonrpc":"2.0","id":"six","method":"resources/list"})", "six", -32601 },
        { "this is not JSON", nullptr, -32700 },
        { R"({"jsonrpc":"2.0","id":7})", 7, -32600 },
        { R"([1,2])", nullptr, -32600 },
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.line);
        // One process takes these lines in turn, so each answer also shows that the bad line
        // before it did not end the session.
        server.process().send(b.line + "\n");
        auto line = server.process().nextLine();
        ASSERT_TRUE(line);
        auto answer = nlohmann::json::parse(*line);
        EXPECT_EQ(answer["id"], b.id);
        EXPECT_EQ(answer["error"]["code"], b.code);
    }

    // End of input is how the agent ends the session; it must count as a normal exit and take the
    // record away.
    server.process().closeInput();
    EXPECT_EQ(server.process().wait(), 0);
    EXPECT_FALSE(fs::exists(recordFile));
    server.process().waitForClose();

    // Standard output is the MCP channel only; the request log goes to standard error.
    std::string output = server.process().output();
    // Each line up to a line break must parse by itself. With "{}\nx\n" the first round takes "{}"
    // and moves start to 3, and the second takes "x", which is discarded and fails the test. An
    // empty line would fail too.
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_FALSE(nlohmann::json::parse(output.substr(start, end - start), nullptr, false).is_discarded()) << output.substr(start, end - start);
    EXPECT_EQ(output.find("GET /health"), std::string::npos);
    EXPECT_NE(server.process().errors().find("GET /health 200"), std::string::npos);
    EXPECT_EQ(server.process().errors().find(token), std::string::npos);
}

TEST(AgentServerMode, SigtermRemovesTheRecord)
{
    fs::path folder = makeTemporaryDirectory("agent");
    AgentServer server({ { "VANTREL_HOME", folder.string() } });
    ASSERT_TRUE(server.initialize().is_object());
    // Checked before the signal, so that the missing file at the end means it was removed and not
    // that it was never written.
    ASSERT_TRUE(fs::exists(folder / "engine.json"));
    server.process().signal(SIGTERM);
    EXPECT_EQ(server.process().wait(), 0);
    EXPECT_FALSE(fs::exists(folder / "engine.json"));
}

TEST(AgentServerMode, FindsItsDataFolderLikeTheApp)
{
    fs::path folder = makeTemporaryDirectory("agent");
    const fs::path home = folder / "home";
    const fs::path xdg = folder / "xdg";
    struct Case {
        const char* what;
        Environment environment;
        fs::path expected;
    };
    // The cases also set the variables of lower rank, so a wrong order of precedence would show.
    // VANTREL_HOME is used as it is, while the other two get a subfolder added.
    const Case cases[] = {
        { "VANTREL_HOME first", { { "VANTREL_HOME", (folder / "v").string() }, { "XDG_DATA_HOME", xdg.string() }, { "HOME", home.string() } },
            folder / "v" },
        { "then XDG_DATA_HOME", { { "XDG_DATA_HOME", xdg.string() }, { "HOME", home.string() } }, xdg / "vantrel-studio" },
        { "a relative XDG_DATA_HOME is ignored", { { "XDG_DATA_HOME", "relative" }, { "HOME", home.string() } },
            home / ".local/share/vantrel-studio" },
        { "then the home folder", { { "HOME", home.string() } }, home / ".local/share/vantrel-studio" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentServer server(c.environment);
        ASSERT_TRUE(server.initialize().is_object()) << server.process().errors();
        auto record = readRecord(c.expected / "engine.json");
        // The pid ties the record to this engine, so finding it here shows which folder was
        // chosen.
        EXPECT_EQ(record["pid"], server.process().pid());
        // The last two cases share a folder. Each engine must end and remove its record before the
        // next one starts, because a record whose engine still lives is left alone.
        server.process().closeInput();
        EXPECT_EQ(server.process().wait(), 0);
    }
}

TEST(AgentServerMode, TakesTheAppsAiSettingsFromTheLaunchFile)
{
    fs::path folder = makeTemporaryDirectory("agent");
    writeFile(folder / "engine-launch.json",
        R"({"env": {"VANTREL_LLM_BACKEND": "api", "VANTREL_LLM_PROVIDER": "openai", "VANTREL_STUDIO_ALLOWED_ORIGINS": "vantrel-app://app"}})");
    // The file gives the backend and provider, the agent's environment gives the key. The openai
    // result below needs both, so it shows that the two sources are joined.
    AgentServer server({ { "VANTREL_HOME", folder.string() }, { "OPENAI_API_KEY", "sk-from-the-agent" } });
    ASSERT_TRUE(server.initialize().is_object());
    auto called = server.request(2, "tools/call", { { "name", "engine_health" } });
    const auto& llm = called["result"]["structuredContent"]["llm"];
    EXPECT_EQ(llm["backend"], "api") << called;
    EXPECT_EQ(llm["active"], "openai");
    EXPECT_EQ(llm["kind"], "api");

    auto record = readRecord(folder / "engine.json");
    // The allowed origin also stands only in the launch file, so the CORS header shows that more
    // than the AI settings is taken from it.
    auto answer = httpRequest(record["port"], "GET", "/health",
        { { "Authorization", "Bearer " + record["token"].get<std::string>() }, { "Origin", "vantrel-app://app" } });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), "vantrel-app://app");
}

TEST(AgentServerMode, LeavesTheRecordOfAnotherLiveEngine)
{
    fs::path folder = makeTemporaryDirectory("agent");
    fs::path recordFile = folder / "engine.json";
    // This test process stands for the app's own engine, alive and recorded.
    const std::string theirs = "{\"port\":41787,\"token\":\"theirs\",\"pid\":" + std::to_string(::getpid()) + "}";
    writeFile(recordFile, theirs);
    {
        AgentServer server({ { "VANTREL_HOME", folder.string() } });
        // The engine must still serve its agent even though it may not record itself.
        ASSERT_TRUE(server.initialize().is_object());
        EXPECT_EQ(readFile(recordFile), theirs);
        server.process().closeInput();
        // Leaving is the second chance to lose the other engine's record, so the file is compared
        // again after the exit.
        EXPECT_EQ(server.process().wait(), 0);
        EXPECT_EQ(readFile(recordFile), theirs);
    }

    // A record whose process has gone is stale and is replaced.
    ChildProcess gone({ "/bin/true", "", {}, {} });
    // Waiting for the exit comes first, since the pid must belong to a process that has ended when
    // it goes into the record.
    ASSERT_EQ(gone.wait(), 0);
    writeFile(recordFile, "{\"port\":41787,\"token\":\"stale\",\"pid\":" + std::to_string(gone.pid()) + "}");
    AgentServer server({ { "VANTREL_HOME", folder.string() } });
    ASSERT_TRUE(server.initialize().is_object());
    EXPECT_EQ(readRecord(recordFile)["pid"], server.process().pid());
}
