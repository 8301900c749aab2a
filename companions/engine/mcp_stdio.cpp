/*
 * Runs the local engine inside a process started by an AI agent and answers JSON-RPC messages, one
 * per line, on standard input and output. Startup has a fixed order: data folder, launch
 * variables, token, blocked signals, HTTP server, launch record. One poll loop then cuts the input
 * into lines and hands them to McpSession, which gives at most one reply per line. A tool call
 * goes back over HTTP to the server in this same process. Standard output carries the protocol, so
 * diagnostics and the request log go to standard error.
 */
#include "mcp_stdio.h"

#include "files.h"
#include "server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

namespace engine {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Used for both the tool listing and the check in callTool, so the advertised name and the
// accepted one stay the same.
constexpr const char* toolName = "engine_health";
// Compared only with what is left after the complete lines are taken out, so the buffer can pass
// it by at most one read of 65536 bytes.
constexpr size_t longestMessage = 16 * 1024 * 1024;

// The variables of the app's launch file that shape how the engine answers. Anything else in
// that file is ignored, so that it cannot change what this process loads or runs.
constexpr const char* launchVariables[] = {
    "VANTREL_LLM_BACKEND",
    "VANTREL_LLM_CLI",
    "VANTREL_LLM_PROVIDER",
    "VANTREL_STUDIO_ALLOWED_ORIGINS",
    "VANTREL_STUDIO_SHELL",
    "PATH",
    "VANTREL_CLAUDE_CLI_PATH",
    "VANTREL_CODEX_CLI_PATH",
    "VANTREL_GEMINI_CLI_PATH",
};

void say(const std::string& line)
{
    std::fprintf(stderr, "vantrel-mcp: %s\n", line.c_str());
}

// Takes the first usable source: VANTREL_HOME, then XDG_DATA_HOME, then the home directory. It
// only works out the path; runAgentServer creates the folder.
Result<fs::path> dataFolder()
{
    if (auto home = environmentValue("VANTREL_HOME")) {
        // "~/data" drops two characters and gives "data" under the home directory. A bare "~" has
        // only one to drop, which min() allows for, and gives the home directory itself. "~name"
        // is not expanded.
        if (home->rfind("~/", 0) == 0 || *home == "~") {
            if (auto user = homeDirectory())
                return *user / home->substr(std::min<size_t>(2, home->size()));
        }
        return fs::path(*home);
    }
    // The XDG rule: a relative value is invalid and ignored.
    if (auto xdg = environmentValue("XDG_DATA_HOME"); xdg && xdg->front() == '/')
        return fs::path(*xdg) / "vantrel-studio";
    if (auto user = homeDirectory())
        return *user / ".local/share/vantrel-studio";
    return Failure { "no data folder: neither VANTREL_HOME nor HOME is set" };
}

// A missing or unreadable file leaves the environment as inherited, without a message, while one
// with the wrong shape is reported and ignored. Neither stops the engine from starting.
void applyLaunchFile(const fs::path& folder)
{
    auto text = readFileIfPresent(folder / "engine-launch.json");
    if (!text || !text.value())
        return;
    // With exceptions turned off, malformed text gives a discarded value, which the is_object()
    // test below rejects like any other wrong shape.
    json launch = json::parse(*text.value(), nullptr, false);
    if (!launch.is_object() || !launch.contains("env") || !launch["env"].is_object()) {
        say("ignoring " + (folder / "engine-launch.json").string() + ": not a launch file");
        return;
    }
    for (const char* name : launchVariables) {
        // An absent, empty or non-string value keeps what the process inherited. Otherwise the
        // last argument of setenv, 1, makes the file win over an existing variable.
        auto value = launch["env"].find(name);
        if (value != launch["env"].end() && value->is_string() && !value->get<std::string>().empty())
            ::setenv(name, value->get<std::string>().c_str(), 1);
    }
}

// Gives 32 random bytes as 64 lower-case hex digits, which need no escaping in an HTTP header or
// in JSON.
Result<std::string> freshToken()
{
    unsigned char bytes[32];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        // The call may deliver fewer bytes than asked or be interrupted, so each round asks only
        // for the part still unfilled.
        ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Failure { std::string("no random bytes for the access token: ") + std::strerror(errno) };
        filled += static_cast<size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        // High half first: the byte 0x3F becomes "3f".
        token += digits[byte >> 4];
        token += digits[byte & 0xF];
    }
    return token;
}

// Gives nothing for a missing, unreadable or malformed record, so callers treat all of these as
// "no engine recorded".
std::optional<pid_t> recordedPid(const fs::path& record)
{
    auto text = readFileIfPresent(record);
    if (!text || !text.value())
        return std::nullopt;
    json value = json::parse(*text.value(), nullptr, false);
    if (!value.is_object() || !value.contains("pid") || !value["pid"].is_number_integer())
        return std::nullopt;
    auto pid = value["pid"].get<long long>();
    // kill() reads zero and negative numbers as process groups, so they must not reach isAlive. A
    // number above INT32_MAX would change in the cast: 4294967297 would become 1.
    if (pid <= 0 || pid > INT32_MAX)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Signal 0 delivers nothing and only tests whether the process exists. EPERM means that it does
// but belongs to another user, so it counts as alive.
bool isAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Keeps no state between messages: answer() is const and the fields are set once, so a client may
// call a tool without having sent "initialize".
class McpSession {
public:
    McpSession(int port, std::string token, std::string version)
        : m_port(port)
        , m_token(std::move(token))
        , m_version(std::move(version))
    {
    }

    // The reply to one line of input, or nothing for notifications and stray responses.
    std::optional<json> answer(const std::string& line) const
    {
        json message = json::parse(line, nullptr, false);
        if (message.is_discarded())
            return failure(nullptr, -32700, "Parse error");
        // A JSON array, the form of a JSON-RPC batch, is refused here as well.
        if (!message.is_object())
            return failure(nullptr, -32600, "Invalid Request");
        // An absent id marks a notification, but an explicit null is an invalid request, so
        // presence is kept apart from the value. A fractional id such as 1.5 is refused too.
        bool hasId = message.contains("id");
        json id = hasId ? message["id"] : json(nullptr);
        if (hasId && !id.is_string() && !id.is_number_integer())
            return failure(nullptr, -32600, "Invalid Request");
        if (!message.contains("method")) {
            // A response to a request of ours; this server sends none, so there is nothing to match.
            if (message.contains("result") || message.contains("error"))
                return std::nullopt;
            return failure(id, -32600, "Invalid Request");
        }
        auto jsonrpc = message.find("jsonrpc");
        if (!message["method"].is_string() || jsonrpc == message.end() || *jsonrpc != "2.0")
            return failure(id, -32600, "Invalid Request");

        const auto method = message["method"].get<std::string>();
        // Missing params become an empty object. Params of another type pass through, which is why
        // initialize() and callTool() test for an object themselves.
        const json params = message.contains("params") ? message["params"] : json::object();
        std::optional<json> reply;
        if (method == "initialize")
            reply = success(id, initialize(params));
        else if (method == "ping")
            reply = success(id, json::object());
        else if (method == "tools/list")
            reply = success(id, { { "tools", json::array({ toolDescription() }) } });
        else if (method == "tools/call")
            reply = callTool(id, params);
        else
            reply = failure(id, -32601, "Method not found: " + method);
        // A notification has run its method like a request by now, including the health check of a
        // tools/call; only the reply is dropped.
        if (!hasId)
            return std::nullopt;
        return reply;
    }

private:
    static json success(const json& id, json result)
    {
        // The JSON library turns a braced list of pairs that start with a string into an object.
        // Where the protocol wants a list, the callers therefore write json::array.
        return { { "jsonrpc", "2.0" }, { "id", id }, { "result", std::move(result) } };
    }

    static json failure(const json& id, int code, const std::string& message)
    {
        return { { "jsonrpc", "2.0" }, { "id", id }, { "error", { { "code", code }, { "message", message } } } };
    }

    // Agrees on a protocol version: a client that names one of the known versions gets it back. An
    // unknown, missing or non-string version gets the first entry, and the client decides whether
    // to go on.
    json initialize(const json& params) const
    {
        static const std::string known[] = { "2025-06-18", "2025-03-26", "2024-11-05" };
        std::string version = known[0];
        if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
            for (const auto& candidate : known) {
                if (params["protocolVersion"] == candidate)
                    version = candidate;
            }
        }
        return {
            { "protocolVersion", version },
            { "capabilities", { { "tools", { { "listChanged", false } } } } },
            { "serverInfo", { { "name", "vantrel" }, { "version", m_version } } },
            { "instructions",
                "This server runs the local Vantrel engine on this computer and reports its health. "
                "It offers no data tools." },
        };
    }

    static json toolDescription()
    {
        return {
            { "name", toolName },
            { "description",
                "Reports the health of the local Vantrel engine that this server started: its address, "
                "version, storage mode and which AI it would answer with, and why." },
            { "inputSchema", { { "type", "object" }, { "properties", json::object() }, { "additionalProperties", false } } },
        };
    }

    // Bad params and unknown tools are protocol errors. An engine that doesn't answer is a
    // successful reply with isError set, so the agent can read the explanation as the tool's
    // output.
    json callTool(const json& id, const json& params) const
    {
        if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
            return failure(id, -32602, "Invalid params: tools/call needs a tool name");
        if (params["name"] != toolName)
            return failure(id, -32602, "Unknown tool: " + params["name"].get<std::string>());

        std::string base = "http://127.0.0.1:" + std::to_string(m_port);
        // Asked over the loopback like any client would, so the answer shows the engine really serves.
        httplib::Client client("127.0.0.1", m_port);
        // This runs inside the poll loop, so further input and termination signals wait until it
        // returns. The timeouts, in seconds, keep a silent engine from holding up the session.
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        auto response = client.Get("/health", { { "Authorization", "Bearer " + m_token } });
        // No response, a status other than 200 and an unparsable body all end as a value that is
        // not an object, so one test covers them. For a 200 with a bad body the problem reads
        // "status 200".
        json health = response && response->status == 200 ? json::parse(response->body, nullptr, false) : json();
        if (!health.is_object()) {
            std::string problem = response ? "status " + std::to_string(response->status) : httplib::to_string(response.error());
            return success(id,
                { { "content", json::array({ { { "type", "text" }, { "text", "The engine at " + base + " did not answer its health check (" + problem + ")." } } }) },
                    { "isError", true } });
        }

        // The two branches meet in a temporary copy whose life the reference extends, so adding
        // "base" to health further down doesn't touch llm.
        const json& llm = health.contains("llm") && health["llm"].is_object() ? health["llm"] : json::object();
        // Indexing a const object needs the key to exist, so contains() comes first. A missing or
        // non-string field reads as empty text and the summary is still put together.
        auto field = [](const json& object, const char* key) {
            return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
        };
        std::string ai = field(llm, "active").empty() ? "nothing usable" : field(llm, "active") + " (" + field(llm, "kind") + ")";
        std::string summary = "The Vantrel engine is running at " + base + ", version " + field(health, "version")
            + ", storage " + field(health, "storage_mode") + ". AI: " + ai + ". " + field(llm, "reason");
        // The tool's description promises the address, so it is added to the structured copy as
        // well as to the text.
        health["base"] = base;
        return success(id,
            { { "content", json::array({ { { "type", "text" }, { "text", summary } } }) },
                { "structuredContent", health },
                { "isError", false } });
    }

    int m_port;
    std::string m_token;
    std::string m_version;
};

// A compact dump escapes line breaks inside strings, so the newline added here is the only one and
// ends the message. Invalid UTF-8 is replaced, as dump() would otherwise throw. The flush is
// needed because output to a pipe is buffered. False means that the reader is gone, which ends the
// poll loop.
bool send(const json& reply)
{
    std::string line = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
}

}

// Gives 2 for unexpected arguments, 1 when the folder, the token or the server fails, and 0 once
// the session has run, whatever ended it.
int runAgentServer(const std::vector<std::string>& arguments, const std::string& version)
{
    if (!arguments.empty()) {
        say("takes no arguments; it is started by an AI agent and speaks MCP on standard input and output");
        return 2;
    }
    auto folder = dataFolder();
    if (!folder) {
        say(folder.error());
        return 1;
    }
    // Only the owner may enter the folder, because the launch record in it holds the access token.
    if (auto made = createFolders(folder.value(), 0700); !made) {
        say(made.error());
        return 1;
    }
    // The environment is settled before any thread exists.
    applyLaunchFile(folder.value());
    auto token = freshToken();
    if (!token) {
        say(token.error());
        return 1;
    }

    // Threads inherit the signal mask of their creator. If the server's thread came first, a
    // signal could reach it and end the process before the record is removed.
    int signals = blockTerminationSignals();
    ServerOptions options;
    options.token = token.value();
    options.allowedOrigins = parseOrigins(environmentValue("VANTREL_STUDIO_ALLOWED_ORIGINS").value_or(""));
    options.log = stderr;
    options.version = version;
    EngineServer server(options);
    // The port option stays 0, so the system picks a free port; the record and the session need
    // the number returned here.
    auto port = server.start();
    if (!port) {
        say(port.error());
        return 1;
    }
    server.log("vantrel-mcp: engine " + version + " listening on http://127.0.0.1:" + std::to_string(port.value()));

    // Another engine that is alive keeps its record: the app would otherwise lose track of the
    // engine it started, and could not stop it.
    const fs::path record = folder.value() / "engine.json";
    bool recorded = false;
    // A leftover record may carry this process's own id, since ids are reused. Its writer is then
    // gone, so it is replaced like the record of a dead process.
    if (auto other = recordedPid(record); other && *other != ::getpid() && isAlive(*other)) {
        say("leaving " + record.string() + " to the engine with process id " + std::to_string(*other));
    } else {
        nlohmann::ordered_json info;
        info["port"] = port.value();
        info["token"] = token.value();
        info["pid"] = ::getpid();
        info["version"] = version;
        info["storageMode"] = "local";
        info["startedBy"] = "vantrel-mcp";
        // The file holds the token, hence the owner-only mode. A failed write is reported but not
        // fatal, as the agent's session works without the record.
        auto written = writeFileAtomically(record, info.dump(), 0600, ExistingMode::replace);
        recorded = static_cast<bool>(written);
        if (!written)
            say("couldn't write the launch record: " + written.error());
    }

    McpSession session(port.value(), token.value(), version);
    std::string pending;
    std::string ending = "end of input";
    pollfd watched[2] = { { STDIN_FILENO, POLLIN, 0 }, { signals, POLLIN, 0 } };
    for (bool open = true; open;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Looked at before the input, so a client that keeps sending can't put off a termination.
        if (watched[1].revents) {
            ending = takeTerminationSignal(signals);
            break;
        }
        // With no signal pending, the input has data, a hangup or an error, and read() tells them
        // apart. Zero is the end of input; an unfinished last line is then dropped.
        char buffer[65536];
        ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(got));
        // One read may bring several messages or part of one: "A\nB" answers A and keeps B for the
        // next read. A failed write clears open and stops both loops.
        for (size_t end; open && (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos)
                continue;
            if (auto reply = session.answer(line))
                open = send(*reply);
        }
        if (open && pending.size() > longestMessage) {
            pending.clear();
            open = send({ { "jsonrpc", "2.0" }, { "id", nullptr }, { "error", { { "code", -32700 }, { "message", "Message too long" } } } });
        }
    }

    server.log("vantrel-mcp: stopping on " + ending);
    bool stopped = server.stop();
    // The record is read again because another engine may have replaced it meanwhile; only one
    // that still names this process is removed.
    if (recorded && recordedPid(record) == ::getpid())
        ::unlink(record.c_str());
    // _exit skips destructors, which might wait, and also the flushing of streams, so that is done
    // by hand first.
    if (!stopped) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    return 0;
}

}
