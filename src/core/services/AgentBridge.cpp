/*
 * Turns the page's agent requests into runs of the engine program or into a symbolic link to it,
 * and sends back the outcome. handle checks a request, then either replies at once or starts a
 * task in m_tasks that finds the engine, waits for the slow work and replies. Lookups that ask the
 * login shell run on a background thread, and the tasks take up their results on the main loop.
 * The tasks that handle starts use the bridge again after their waits, which works because m_tasks
 * destroys them along with it.
 */
#include "core/services/AgentBridge.h"

#include "core/engine/EngineManager.h"
#include "core/platform/Shell.h"
#include "core/runtime/Async.h"
#include "core/runtime/Environment.h"
#include "core/runtime/Files.h"
#include "core/runtime/Program.h"
#include "core/runtime/Subprocess.h"
#include "core/web/BridgeRequest.h"
#include "core/web/NativeServices.h"
#include "core/platform/Desktop.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <sstream>

#ifndef VANTREL_SYSTEM_BIN_DIR
// Only a default: the build can define another folder, and systemLinkFolder, which starts with
// this value, can be changed on each bridge.
#define VANTREL_SYSTEM_BIN_DIR "/usr/local/bin"
#endif

namespace vantrel {

namespace {

// The chosen name becomes an argument of the engine program, so handle turns down a name that is
// not listed before any program runs. A name added here needs its display form in agentName too.
constexpr std::array<std::string_view, 3> agentClients = { "claude", "codex", "cursor" };
constexpr size_t errorTailCharacters = 300;

// The last `count` characters (not bytes) of UTF-8 text.
std::string lastCharacters(std::string const& text, size_t count)
{
    // Walks back from the end and counts a character when it reaches its first byte; continuation
    // bytes (10xxxxxx) are passed over uncounted. For "aé", three bytes, and a count of 1, start
    // goes from 3 to 2 (continuation) to 1 (first byte, counted), which leaves "é". Text shorter
    // than count comes back whole.
    size_t start = text.size();
    for (size_t seen = 0; start > 0 && seen < count;) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80)
            ++seen;
    }
    return text.substr(start);
}

// The shell's environment with the tool search path, and the Claude Code program where one is on
// it. Blocks while the login shell answers, the first time: run it off the main thread.
Environment commandEnvironment(Environment environment)
{
    std::string path = Shell::toolPATH();
    // Where the program is not found, a value inherited for this variable stays in place. The
    // lookup has to come before path is moved into PATH below.
    if (auto claude = Shell::which("claude", path))
        environment["VANTREL_CLAUDE_CLI_PATH"] = *claude;
    environment["PATH"] = std::move(path);
    return environment;
}

// The agent as the person knows it, for the errors about one.
std::string agentName(std::string const& client)
{
    if (client == "claude")
        return "Claude Code";
    if (client == "codex")
        return "Codex";
    if (client == "cursor")
        return "Cursor";
    return client;
}

// Whole seconds, as the person reads a time limit.
std::string secondsText(std::chrono::milliseconds limit)
{
    // The cast drops the fraction: 1500 ms reads "1 second", while 500 ms gives 0 and falls
    // through to "500 milliseconds".
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (seconds == 1)
        return "1 second";
    if (seconds >= 1)
        return std::to_string(seconds) + " seconds";
    return std::to_string(limit.count()) + " milliseconds";
}

// A link at `link` pointing exactly at `target`, replacing only another link, never a file or a
// folder.
bool ensureLink(std::filesystem::path const& link, std::string const& target)
{
    std::error_code error;
    // Looks at the link itself and does not follow it, so a link whose target is gone still counts
    // as a link and gets replaced.
    auto status = std::filesystem::symlink_status(link, error);
    if (std::filesystem::is_symlink(status)) {
        auto current = std::filesystem::read_symlink(link, error);
        if (!error && current == target)
            return true;
        // Removes the link, not what it points at. It has to go first, because create_symlink
        // fails where something already has the name.
        if (!std::filesystem::remove(link, error) || error)
            return false;
    } else if (std::filesystem::exists(status)) {
        return false;
    }
    // Sets error afresh, so whatever the status lookup left there for a missing link does not
    // count. A missing parent folder makes this fail.
    std::filesystem::create_symlink(target, link, error);
    return !error;
}

bool pointsTo(std::filesystem::path const& link, std::string const& target)
{
    std::error_code error;
    auto current = std::filesystem::read_symlink(link, error);
    return !error && current == target;
}

std::string clientText(nlohmann::json const& request)
{
    // The value may be absent or of any JSON type when it gets here: no client reads "none", and
    // the number 5 reads "5".
    auto client = request.find("client");
    if (client == request.end())
        return "none";
    return client->is_string() ? client->get<std::string>() : client->dump();
}

} // namespace

AgentBridge::AgentBridge(Desktop& desktop)
    : candidatePaths(&vantrel::engine::candidatePaths)
    , systemLinkFolder(VANTREL_SYSTEM_BIN_DIR)
    , m_desktop(desktop)
{
}

void AgentBridge::plugInto(NativeServices& services)
{
    // The callback holds a plain pointer to this bridge, so the bridge must live for as long as
    // services may call it.
    services.agents = [this](nlohmann::json const& request, std::weak_ptr<Page> sender) { handle(request, std::move(sender)); };
}

std::optional<std::string> AgentBridge::enginePath() const
{
    if (engine) {
        // Only a launch of the binary kind supplies a program path; with any other kind, or before
        // a launch, the candidates are tried.
        auto const& launched = engine->launched.get();
        if (launched && launched->kind == EngineManager::Launch::Kind::binary)
            return launched->value;
    }
    for (auto const& candidate : candidatePaths ? candidatePaths() : std::vector<std::string>()) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

void AgentBridge::handle(nlohmann::json const& request, std::weak_ptr<Page> sender)
{
    // Without an identity there is no id to address a reply to, so the request is dropped.
    auto identity = requestIdentity(request);
    if (!identity)
        return;
    // Named copies, not a structured binding: lambdas below capture `id`, which clang 14 (the fuzz
    // build's compiler) cannot do with a binding.
    std::string const id = identity->id;
    std::string const action = identity->action;
    if (action == "status") {
        std::vector<std::string> arguments { "mcp-install", "status" };
        // spawn calls the lambda before it returns, so capturing locals by reference works here.
        // The coroutine takes its parameters by value and keeps them in its own frame across its
        // waits.
        m_tasks.spawn([&] { return answerWithCommand(std::move(sender), id, std::move(arguments)); });
    } else if (action == "install" || action == "remove") {
        auto client = request.find("client");
        // The type is checked before get, which throws when the value is not a string.
        bool known = client != request.end() && client->is_string()
            && std::find(agentClients.begin(), agentClients.end(), client->get<std::string>()) != agentClients.end();
        if (!known)
            return reply(sender, id, nullptr, "Unknown agent: " + clientText(request));
        std::vector<std::string> arguments { "mcp-install", client->get<std::string>() };
        if (action == "remove")
            arguments.push_back("--remove");
        m_tasks.spawn([&] { return answerWithCommand(std::move(sender), id, std::move(arguments)); });
    } else if (action == "installCli") {
        m_tasks.spawn([&] { return answerWithInstallation(std::move(sender), id); });
    } else {
        reply(sender, id, nullptr, "Unknown agents action: " + action);
    }
}

Task<> AgentBridge::answerWithCommand(std::weak_ptr<Page> sender, std::string id, std::vector<std::string> arguments)
{
    auto program = enginePath();
    if (!program) {
        reply(sender, id, nullptr, "This build has no local engine, so it can't set up agents");
        co_return;
    }
    // Added at the end, so that the subject stays at index 1.
    if (auto home = environmentVariable("VANTREL_HOME"); home && !home->empty()) {
        arguments.push_back("--data-dir");
        arguments.push_back(vantrel::engine::dataDirectory().string());
    }
    // Copied before arguments is moved into the call; the answer's wording depends on it.
    std::string subject = arguments.at(1);
    auto result = co_await runEngineCommand(*program, std::move(arguments));
    auto [payload, error] = answerOf(result, subject);
    reply(sender, id, payload, error);
}

Task<ProgramResult> AgentBridge::runEngineCommand(std::string program, std::vector<std::string> arguments)
{
    // Named, not temporaries: this compiler mishandles temporaries inside co_await expressions.
    auto withToolPath = [inherited = currentEnvironment()]() mutable { return commandEnvironment(std::move(inherited)); };
    ProgramRun run;
    run.executable = std::move(program);
    run.arguments = std::move(arguments);
    // The environment was copied into the lambda on the main thread; only the lookups that may
    // block run in the background.
    auto environment = co_await onBackground(std::move(withToolPath));
    run.environment = std::move(environment);
    run.timeLimit = commandTimeLimit;
    // The answer is the last line of the output, the error the end of the errors: when either
    // passes its cap, its end is what is kept.
    run.keep = CommandOutput::Keep::end;
    // Stopping the command stops what it started too.
    run.ownSession = true;
    auto result = co_await runProgram(std::move(run));
    co_return result;
}

std::pair<nlohmann::json, std::optional<std::string>> AgentBridge::answerOf(ProgramResult const& result, std::string const& subject) const
{
    // Checked before the output, so that what a stopped command had already printed is not taken
    // for its answer.
    if (result.end == ProgramEnd::timedOut) {
        std::string what = subject == "status" ? "status" : "for " + agentName(subject);
        return { nullptr, "The engine's mcp-install " + what + " gave no answer within " + secondsText(commandTimeLimit)
                + " and was stopped" };
    }
    std::string last;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            last = line;
    }
    // With exceptions off, empty or malformed text gives a discarded value, which is neither an
    // object nor an array and so ends in the error below.
    auto parsed = nlohmann::json::parse(last, nullptr, false);
    // A JSON answer counts whatever the exit status was, so the engine can report its own failure
    // in it. A bare number or string does not count.
    if (parsed.is_object() || parsed.is_array())
        return { std::move(parsed), std::nullopt };
    return { nullptr, "The engine's mcp-install gave no answer (exit " + std::to_string(result.status)
            + "): " + lastCharacters(result.errorOutput, errorTailCharacters) };
}

std::string AgentBridge::shellQuoted(std::string const& text)
{
    std::string quoted = "'";
    for (char character : text) {
        // A single-quoted shell string cannot contain a single quote, so the string is closed, an
        // escaped quote added and the string reopened: it's becomes 'it'\''s'. Other characters
        // are literal inside the quotes.
        if (character == '\'')
            quoted += "'\\''";
        else
            quoted += character;
    }
    return quoted + "'";
}

std::string AgentBridge::linkCommand(std::string const& target, std::filesystem::path const& link)
{
    // With -n, an existing link to a folder is itself replaced instead of the new link being made
    // inside that folder. The && keeps ln from running when the folder cannot be made.
    return "mkdir -p " + shellQuoted(link.parent_path().string()) + " && ln -sfn " + shellQuoted(target) + " "
        + shellQuoted(link.string());
}

Task<AgentBridge::Installation> AgentBridge::installCommandLineTool()
{
    auto program = enginePath();
    if (!program)
        co_return Installation { false, "", "This build has no local engine to link to.", false };

    auto systemLink = systemLinkFolder / linkName;
    // Prepared once for both ways of succeeding: linking directly, or through the administrator
    // prompt.
    Installation systemWide { true, systemLink.string(), "Installed " + systemLink.string() + ".", true };
    if (ensureLink(systemLink, *program))
        co_return systemWide;
    // The prompt is the system's; the app stays live behind it and goes on when it is answered.
    int status = co_await m_desktop.runAsAdministrator(linkCommand(*program, systemLink));
    // Exit status 0 is not enough by itself; the link is read back before success is reported.
    if (status == 0 && pointsTo(systemLink, *program))
        co_return systemWide;

    // A dismissed prompt (126), no way to ask (127) or any other failure: the per-user command.
    std::string folder = homeDirectory().string() + "/.local/bin";
    std::filesystem::path userLink = folder + "/" + linkName;
    std::error_code error;
    // The error is not checked here: if the folder is missing, ensureLink fails and that is what
    // gets reported.
    std::filesystem::create_directories(folder, error);
    if (!ensureLink(userLink, *program)) {
        co_return Installation { false, "",
            "Couldn't create the vantrel-mcp command in " + systemLinkFolder.string() + " or ~/.local/bin.", false };
    }
    auto searchPath = co_await onBackground([] { return Shell::loginShellPATH(); });
    bool onPath = false;
    // An unknown search path is treated as empty, so onPath stays false and the message includes
    // the advice. An entry must equal the folder in full; a longer path that starts with it does
    // not match.
    std::istringstream entries(searchPath.value_or(""));
    for (std::string entry; std::getline(entries, entry, ':');)
        onPath = onPath || entry == folder;
    std::string message = "Installed " + userLink.string() + ".";
    if (!onPath)
        message += " Add ~/.local/bin to your PATH to use it in Terminal.";
    co_return Installation { true, userLink.string(), message, onPath };
}

Task<> AgentBridge::answerWithInstallation(std::weak_ptr<Page> sender, std::string id)
{
    auto result = co_await installCommandLineTool();
    // A failed installation is also sent as a payload, with ok false and its message, not as the
    // reply's error.
    reply(sender, id, { { "ok", result.ok }, { "path", result.path }, { "message", result.message }, { "onPath", result.onPath } });
}

Task<> AgentBridge::installCommandLineToolWithAlert()
{
    // This task is not put in m_tasks here, so it belongs to the caller, who must keep it until it
    // ends; dropping it earlier cancels it and no alert appears.
    auto result = co_await installCommandLineTool();
    if (result.ok) {
        m_desktop.alert(AlertStyle::informational, "The vantrel-mcp command is installed",
            result.message + "\n\nAI agents can now start Vantrel with: vantrel-mcp\n"
                "Turn on “Let AI agents use my data” in Integrations → MCP.");
    } else {
        m_desktop.alert(AlertStyle::warning, "The command could not be installed", result.message);
    }
}

} // namespace vantrel
