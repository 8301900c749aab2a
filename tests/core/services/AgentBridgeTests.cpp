/*
 * Drives AgentBridge as the page does, with JSON requests sent to handle() and replies gathered by
 * a recording page, and calls its link installation directly. Shell scripts or the reference
 * engine play the engine program, chosen through `candidates`, while HOME and the system link
 * folder point to temporary places. Replies come through the main loop, so a test sends, runs the
 * loop until enough replies are there and then looks at them; refusals alone are expected before
 * handle() returns. The recording desktop keeps the alerts and administrator commands, and can run
 * the latter for real.
 */
#include "ServiceTesting.h"

#include "core/engine/EngineManager.h"
#include "core/platform/Shell.h"
#include "core/runtime/Program.h"
#include "core/runtime/TaskScope.h"
#include "core/services/AgentBridge.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

// What agent commands answer when no candidate is usable. The command line link has a message of
// its own, checked in the same test.
constexpr char noEngine[] = "This build has no local engine, so it can't set up agents";

class AgentBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty home keeps the commands away from the agent configurations and the ~/.local/bin
        // of whoever runs the tests.
        home = makeTemporaryDirectory("home");
        homeVariable = std::make_unique<ScopedEnvironment>("HOME", home.c_str());
        // Reads the member at every call, so a test can change `candidates` at any time after
        // this.
        bridge.candidatePaths = [this] { return candidates; };
        // `bin` is named but not made: a test that wants the link to succeed without the
        // administrator has to create the folder first.
        bridge.systemLinkFolder = makeTemporaryDirectory("system") / "bin";
    }

    void send(json request) { bridge.handle(request, page); }

    // Waits for `count` replies in all, in the order they came.
    std::vector<Reply> replies(size_t count)
    {
        // A time-out is recorded as a failure but the replies so far are still returned, so
        // callers check the size before they index.
        EXPECT_TRUE(runMainLoopUntil([&] { return page->replies().size() >= count; }, std::chrono::seconds(60)));
        return page->replies();
    }

    Reply ask(json request)
    {
        // The page keeps earlier replies, so the new one stands at the old count. This fits one
        // request at a time; with others still running, the next reply could belong to one of
        // those.
        size_t before = page->replies().size();
        send(std::move(request));
        auto all = replies(before + 1);
        return all.size() > before ? all[before] : Reply {};
    }

    // A stand-in for the engine program, written as a shell script.
    std::string script(std::string const& name, std::string const& body)
    {
        auto path = makeTemporaryDirectory("program") / name;
        writeScript(path, body);
        return path.string();
    }

    AgentBridge::Installation install()
    {
        std::optional<AgentBridge::Installation> result;
        TaskScope scope;
        scope.spawn([&] {
            // Bridge and result are parameters because a coroutine keeps those in its frame,
            // whereas lambda captures would be gone after the first suspension.
            return [](AgentBridge& bridge, std::optional<AgentBridge::Installation>& result) -> Task<> {
                result = co_await bridge.installCommandLineTool();
            }(bridge, result);
        });
        EXPECT_TRUE(runMainLoopUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
        return result.value_or(AgentBridge::Installation {});
    }

    std::filesystem::path home;
    // Set in SetUp, once the folder exists. Members go in reverse order, so HOME gets its old
    // value back only after the bridge below is destroyed.
    std::unique_ptr<ScopedEnvironment> homeVariable;
    RecordingDesktop desktop;
    // Built from `desktop`, which therefore has to be declared above it.
    AgentBridge bridge { desktop };
    std::vector<std::string> candidates { VANTREL_REFERENCE_ENGINE };
    std::shared_ptr<ReplyPage> page = std::make_shared<ReplyPage>();
};

// Compares whole entries, so a folder that merely begins with the same text does not count.
// Without a login shell answer there are no entries and the result is false.
bool loginPathHas(std::string const& folder)
{
    std::istringstream entries(Shell::loginShellPATH().value_or(""));
    for (std::string entry; std::getline(entries, entry, ':');) {
        if (entry == folder)
            return true;
    }
    return false;
}

} // namespace

TEST_F(AgentBridgeTest, RequestsTheBridgeRefusesAreAnsweredAtOnce)
{
    struct Case {
        json request;
        std::string error;
    };
    // A missing client is reported as `none`, a number by its JSON text, and names are compared
    // with their case, so `Claude` is as unknown as `gemini`.
    Case const cases[] = {
        { { { "id", "1" }, { "action", "rename" } }, "Unknown agents action: rename" },
        { { { "id", "2" }, { "action", "install" }, { "client", "gemini" } }, "Unknown agent: gemini" },
        { { { "id", "3" }, { "action", "remove" } }, "Unknown agent: none" },
        { { { "id", "4" }, { "action", "install" }, { "client", 5 } }, "Unknown agent: 5" },
        { { { "id", "5" }, { "action", "install" }, { "client", "Claude" } }, "Unknown agent: Claude" },
    };
    for (auto const& entry : cases) {
        page->scripts.clear();
        send(entry.request);
        // Read without running the main loop, so the refusal must have been given inside handle()
        // itself.
        auto answered = page->replies();
        ASSERT_EQ(answered.size(), 1u) << entry.request.dump();
        EXPECT_EQ(answered[0].id, entry.request["id"]);
        EXPECT_TRUE(answered[0].payload.is_null());
        EXPECT_EQ(answered[0].error, entry.error);
    }

    // A reply needs a text id to go to and an action to be about. None of these three has both
    // (the last id is a number), so the bridge stays silent, and the 200 ms give a late reply time
    // to show itself.
    page->scripts.clear();
    send({ { "action", "status" } });
    send({ { "id", "x" } });
    send({ { "id", 7 }, { "action", "status" } });
    runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(page->scripts.empty());
}

TEST_F(AgentBridgeTest, WithoutAnEngineProgramCommandsFailAndTheToolIsNotInstalled)
{
    // A path that is not there and a folder: neither is a program, so the search has to pass over
    // both.
    candidates = { (home / "missing").string(), home.string() };
    EXPECT_EQ(bridge.enginePath(), std::nullopt);
    for (char const* action : { "status", "install" }) {
        auto reply = ask({ { "id", action }, { "action", action }, { "client", "claude" } });
        EXPECT_EQ(reply.error, noEngine);
    }
    auto reply = ask({ { "id", "cli" }, { "action", "installCli" } });
    // This action reports failure inside its payload, with `ok` false and a message, where the
    // agent commands above fill the error.
    EXPECT_EQ(reply.error, std::nullopt);
    EXPECT_EQ(reply.payload, (json { { "ok", false }, { "path", "" }, { "message", "This build has no local engine to link to." }, { "onPath", false } }));
}

TEST_F(AgentBridgeTest, TheSupervisorsLaunchedProgramComesFirst)
{
    EngineManager engine;
    bridge.engine = &engine;
    // Nothing has been launched yet, so having a supervisor does not change the answer by itself.
    EXPECT_EQ(bridge.enginePath(), VANTREL_REFERENCE_ENGINE);
    engine.launched.set(EngineManager::Launch { EngineManager::Launch::Kind::binary, "/opt/engine/bin/vantrel-studio-api" });
    EXPECT_EQ(bridge.enginePath(), "/opt/engine/bin/vantrel-studio-api");
    // A development command names no program: the candidates decide.
    engine.launched.set(EngineManager::Launch { EngineManager::Launch::Kind::devCommand, "make run" });
    EXPECT_EQ(bridge.enginePath(), VANTREL_REFERENCE_ENGINE);
}

TEST_F(AgentBridgeTest, InstallsStatusAndRemovesEachClientWithTheRealEngine)
{
    // Each file already holds settings of the user, with its own spacing, comment or single-line
    // layout. The comparison at the end is byte for byte, so remove has to take out exactly what
    // install put in.
    std::map<std::string, std::string> const files = {
        { ".claude.json", "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"other\": { \"command\": \"x\" }\n  }\n}\n" },
        { ".codex/config.toml", "# mine\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\"\n" },
        { ".cursor/mcp.json", "{\"mcpServers\":{}}" },
    };
    for (auto const& [file, content] : files)
        writeFile(home / file, content);

    // A client missing from the list gives a null value, and asking that for a field throws, so
    // the absence fails the test and cannot pass as a default.
    auto statusOf = [&](std::string const& client) {
        auto reply = ask({ { "id", "status" }, { "action", "status" } });
        EXPECT_EQ(reply.error, std::nullopt);
        for (auto const& entry : reply.payload.value("clients", json::array())) {
            if (entry.value("client", "") == client)
                return entry;
        }
        return json();
    };

    for (char const* client : { "claude", "codex", "cursor" }) {
        auto installed = ask({ { "id", std::string("i-") + client }, { "action", "install" }, { "client", client } });
        EXPECT_EQ(installed.error, std::nullopt) << client;
        EXPECT_EQ(installed.payload.value("ok", false), true) << installed.payload.dump();
        EXPECT_EQ(installed.payload.value("client", ""), client);
        // The default is the opposite of what is expected, here and in the check after the
        // removal, so a missing field cannot pass for the right answer.
        EXPECT_EQ(statusOf(client).value("installed", false), true) << client;

        auto removed = ask({ { "id", std::string("r-") + client }, { "action", "remove" }, { "client", client } });
        EXPECT_EQ(removed.payload.value("action", ""), "remove") << removed.payload.dump();
        EXPECT_EQ(statusOf(client).value("installed", true), false) << client;
    }
    for (auto const& [file, content] : files)
        EXPECT_EQ(readFile(home / file), content) << file;
}

TEST_F(AgentBridgeTest, TheCommandLineCarriesTheDataFolderAndTheToolSearchPath)
{
    auto tools = makeTemporaryDirectory("tools");
    writeScript(tools / "claude", "exit 0");
    std::string path = tools.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ScopedEnvironment searchPath("PATH", path.c_str());
    // A line that is no JSON and blank lines surround the answer, so the bridge has to pick out
    // the last line with text. `$*` joins the arguments with spaces, which lets the whole command
    // line be compared as one string.
    candidates = { script("echo-engine",
        "printf 'starting\\n\\n'\n"
        "printf '{\"arguments\":\"%s\",\"claude\":\"%s\",\"path\":\"%s\"}\\n\\n' \"$*\" \"$VANTREL_CLAUDE_CLI_PATH\" \"$PATH\"") };

    auto reply = ask({ { "id", "1" }, { "action", "status" } });
    ASSERT_EQ(reply.error, std::nullopt);
    EXPECT_EQ(reply.payload["arguments"], "mcp-install status --data-dir " + engine::dataDirectory().string());
    EXPECT_EQ(reply.payload["claude"], (tools / "claude").string());
    EXPECT_EQ(reply.payload["path"], Shell::toolPATH());

    reply = ask({ { "id", "2" }, { "action", "remove" }, { "client", "codex" } });
    EXPECT_EQ(reply.payload["arguments"], "mcp-install codex --remove --data-dir " + engine::dataDirectory().string());

    ScopedEnvironment noHome("VANTREL_HOME", "");
    reply = ask({ { "id", "3" }, { "action", "install" }, { "client", "cursor" } });
    EXPECT_EQ(reply.payload["arguments"], "mcp-install cursor");
}

TEST_F(AgentBridgeTest, AnAnswerThatIsNoJsonReportsTheExitAndTheEndOfTheErrors)
{
    std::string longErrors(400, 'e');
    // The X marks the expected cut: 400 characters less the first 100 leave 300, beginning with
    // the X. A cut one place off would lose it or show an `e` ahead of it.
    longErrors.replace(100, 1, "X");
    struct Case {
        std::string body;
        std::string error;
    };
    // In the first case the JSON is not on the last line, so it does not count, even with exit 0.
    // `é` takes two bytes: of 400, 300 remain, where a limit of 300 bytes would leave 150, so
    // characters are counted. For a program ended by a signal, the signal's number stands where
    // the exit code would.
    Case const cases[] = {
        { "echo '{\"ok\":true}'\necho 'Done.'\necho 'wrote the file' >&2", "The engine's mcp-install gave no answer (exit 0): wrote the file\n" },
        { "printf '" + longErrors + "' >&2\nexit 3", "The engine's mcp-install gave no answer (exit 3): " + longErrors.substr(100) },
        { "printf 'é%.0s' $(seq 400) >&2\nexit 1", "The engine's mcp-install gave no answer (exit 1): " + [] { std::string s; for (int i = 0; i < 300; ++i) s += "é"; return s; }() },
        { "kill -9 $$", "The engine's mcp-install gave no answer (exit 9): " },
        { "printf '\\377 bad\\n' >&2\nexit 2", "The engine's mcp-install gave no answer (exit 2): \xEF\xBF\xBD bad\n" },
    };
    int number = 0;
    for (auto const& entry : cases) {
        candidates = { script("engine-" + std::to_string(++number), entry.body) };
        auto reply = ask({ { "id", "c" }, { "action", "status" } });
        EXPECT_TRUE(reply.payload.is_null()) << entry.body;
        EXPECT_EQ(reply.error, entry.error) << entry.body;
    }
}

TEST_F(AgentBridgeTest, AProgramThatCannotStartEndsWithMinusOne)
{
    auto program = script("broken-engine", "exit 0");
    // The file exists and may be executed, so it passes as the engine. The start then fails
    // because its interpreter is missing, for which the system gives the same `No such file or
    // directory` as for a missing program.
    writeFile(program, "#!/nonexistent/interpreter\n", 0755);
    candidates = { program };
    auto reply = ask({ { "id", "1" }, { "action", "status" } });
    EXPECT_EQ(reply.error, "The engine's mcp-install gave no answer (exit -1): Couldn't run " + program + ": No such file or directory");
}

TEST_F(AgentBridgeTest, MegabytesOnTheErrorOutputDoNotStallAndCommandsAnswerAsTheyEnd)
{
    // $1 is `mcp-install`, so $2 is the client. Eight million bytes are far more than a pipe
    // holds, so the engine reaches its answer only if its errors are read while it runs. The
    // one-second sleep leaves the second command time to finish first.
    candidates = { script("busy-engine",
        "case \"$2\" in\n"
        "  claude) head -c 8000000 /dev/zero >&2; sleep 1; echo '{\"client\":\"claude\"}' ;;\n"
        "  *) echo \"{\\\"client\\\":\\\"$2\\\"}\" ;;\n"
        "esac") };
    send({ { "id", "slow" }, { "action", "install" }, { "client", "claude" } });
    send({ { "id", "fast" }, { "action", "install" }, { "client", "cursor" } });
    auto answered = replies(2);
    ASSERT_EQ(answered.size(), 2u);
    // The later request is answered first: a running command does not hold up the others.
    EXPECT_EQ(answered[0].id, "fast");
    EXPECT_EQ(answered[0].payload["client"], "cursor");
    EXPECT_EQ(answered[1].id, "slow");
    EXPECT_EQ(answered[1].payload["client"], "claude");
}

TEST_F(AgentBridgeTest, AChattyCommandCostsABoundedAmountOfMemory)
{
    // Tens of megabytes on both outputs: the answer on the last line and the end of the errors are
    // what the reply needs, and all the app keeps.
    candidates = { script("chatty-engine",
        "head -c 60000000 /dev/zero | tr '\\0' x; echo; echo '{\"ok\":true}'\n"
        "head -c 60000000 /dev/zero | tr '\\0' e >&2") };
    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    auto reply = ask({ { "id", "1" }, { "action", "status" } });
    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(reply.error, std::nullopt);
    EXPECT_EQ(reply.payload, (json { { "ok", true } }));
    // The engine prints about 120 MB over both outputs, while the peak may rise by less than 32
    // MB, so neither output can have been held whole.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kilobytes";
}

TEST_F(AgentBridgeTest, ACommandPastItsTimeLimitIsStoppedWithAnErrorNamingTheAgent)
{
    // An engine stuck on a configuration (a FIFO it opens, a folder that never answers), with a
    // child of its own holding its outputs.
    auto pids = makeTemporaryDirectory("stuck") / "pids";
    // exec keeps the first pid for the engine itself, and appending lets three engines share one
    // file.
    candidates = { script("stuck-engine", "echo $$ >> '" + pids.string() + "'; sleep 600 & echo $! >> '" + pids.string() + "'; exec sleep 600") };
    bridge.commandTimeLimit = std::chrono::seconds(1);
    send({ { "id", "s" }, { "action", "status" } });
    send({ { "id", "i" }, { "action", "install" }, { "client", "claude" } });
    send({ { "id", "r" }, { "action", "remove" }, { "client", "codex" } });
    auto answered = replies(3);
    ASSERT_EQ(answered.size(), 3u);
    // Sorted by id, because the three commands run side by side and may end in any order.
    std::map<std::string, std::optional<std::string>> errors;
    for (auto const& reply : answered) {
        EXPECT_TRUE(reply.payload.is_null());
        errors[reply.id] = reply.error;
    }
    // Status concerns no single agent, so its message names the subcommand. The other two turn the
    // client into its display name, such as `claude` into Claude Code.
    EXPECT_EQ(errors["s"], "The engine's mcp-install status gave no answer within 1 second and was stopped");
    EXPECT_EQ(errors["i"], "The engine's mcp-install for Claude Code gave no answer within 1 second and was stopped");
    EXPECT_EQ(errors["r"], "The engine's mcp-install for Codex gave no answer within 1 second and was stopped");

    std::istringstream lines(readFile(pids));
    std::vector<pid_t> started;
    for (std::string line; std::getline(lines, line);)
        started.push_back(static_cast<pid_t>(std::stol(line)));
    // Three commands with two processes each. The count also guards the next check, which an empty
    // list would pass at once.
    EXPECT_EQ(started.size(), 6u);
    EXPECT_TRUE(runMainLoopUntil([&] { return std::none_of(started.begin(), started.end(), processIsRunning); }, std::chrono::seconds(30)));
}

TEST_F(AgentBridgeTest, AFifoForAnAgentsConfigurationGetsAnAnswerAboutThatAgent)
{
    // Opening a FIFO to read waits until someone opens it to write, which no one does here, so an
    // engine that opened the file like any other would hang.
    ASSERT_EQ(mkfifo((home / ".claude.json").c_str(), 0600), 0);
    auto status = ask({ { "id", "s" }, { "action", "status" } });
    ASSERT_EQ(status.error, std::nullopt);
    // The trouble stays with the one agent: only `claude` has an error, and the others still
    // report their state.
    for (auto const& entry : status.payload["clients"]) {
        if (entry["client"] == "claude")
            EXPECT_TRUE(entry["error"].is_string()) << entry;
        else
            EXPECT_EQ(entry["installed"], false) << entry;
    }
    auto installed = ask({ { "id", "i" }, { "action", "install" }, { "client", "claude" } });
    EXPECT_EQ(installed.payload.value("ok", true), false) << installed.payload;
    EXPECT_NE(installed.payload.value("error", "").find(".claude.json is not a regular file"), std::string::npos) << installed.payload;
}

TEST_F(AgentBridgeTest, RunningCommandsEndWhenTheAppQuits)
{
    candidates = { script("sleepy-engine", "exec sleep 600") };
    auto started = std::chrono::steady_clock::now();
    send({ { "id", "1" }, { "action", "status" } });
    // Gives the engine time to start, so that there is a running program to end.
    runMainLoopFor(std::chrono::milliseconds(300));
    endRunningPrograms();
    auto reply = replies(1);
    ASSERT_EQ(reply.size(), 1u);
    // 15 is SIGTERM. Even at quitting, the request is answered and not dropped.
    EXPECT_EQ(reply[0].error, "The engine's mcp-install gave no answer (exit 15): ");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(AgentBridgeTest, TheSystemLinkIsMadeWithoutAskingWhenItCanBe)
{
    auto systemLink = bridge.systemLinkFolder / "vantrel-mcp";
    std::filesystem::create_directories(bridge.systemLinkFolder);
    // A link that points elsewhere may be replaced without asking, unlike the ordinary file in the
    // next test.
    std::filesystem::create_symlink("/elsewhere/engine", systemLink);
    AgentBridge::Installation expected { true, systemLink.string(), "Installed " + systemLink.string() + ".", true };
    EXPECT_EQ(install(), expected);
    EXPECT_EQ(std::filesystem::read_symlink(systemLink), VANTREL_REFERENCE_ENGINE);
    // Already there: the same answer at once.
    EXPECT_EQ(install(), expected);
    EXPECT_TRUE(desktop.administratorCommands.empty());

    auto reply = ask({ { "id", "cli" }, { "action", "installCli" } });
    EXPECT_EQ(reply.payload, (json { { "ok", true }, { "path", systemLink.string() }, { "message", expected.message }, { "onPath", true } }));
}

TEST_F(AgentBridgeTest, TheAdministratorStepReplacesAFileOrFallsBackToTheUsersOwnLink)
{
    auto systemLink = bridge.systemLinkFolder / "vantrel-mcp";
    // An ordinary file where the link belongs is not overwritten on the quiet, which forces the
    // administrator step.
    writeFile(systemLink, "a file of someone's");
    auto userLink = home / ".local" / "bin" / "vantrel-mcp";

    desktop.runForReal = true;
    auto result = install();
    EXPECT_EQ(result.path, systemLink.string());
    EXPECT_EQ(std::filesystem::read_symlink(systemLink), VANTREL_REFERENCE_ENGINE);
    ASSERT_EQ(desktop.administratorCommands.size(), 1u);
    // -f lets ln replace the file, and -n makes it treat an existing link to a folder as the link
    // itself; otherwise the new link would land inside that folder.
    EXPECT_EQ(desktop.administratorCommands[0], "mkdir -p '" + bridge.systemLinkFolder.string() + "' && ln -sfn '"
        + std::string(VANTREL_REFERENCE_ENGINE) + "' '" + systemLink.string() + "'");
    // symlink_status looks at the link itself, so a link left behind would be seen even if its
    // target were missing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(userLink)));

    desktop.runForReal = false;
    // Whether the hint about PATH appears depends on the login shell of the machine, so the
    // expected message is worked out from its answer.
    bool onPath = loginPathHas(home.string() + "/.local/bin");
    // The two codes with which pkexec says that it was refused or could not ask, and a plain
    // failure of the command: all three lead to the user's own link.
    for (int status : { 126, 127, 1 }) {
        // Each round starts with the file in place and no user link, so a link made for one status
        // cannot pass for that of the next.
        std::filesystem::remove(systemLink);
        writeFile(systemLink, "a file of someone's");
        std::filesystem::remove(userLink);
        desktop.administratorStatus = status;
        result = install();
        std::string message = "Installed " + userLink.string() + ".";
        if (!onPath)
            message += " Add ~/.local/bin to your PATH to use it in Terminal.";
        EXPECT_EQ(result, (AgentBridge::Installation { true, userLink.string(), message, onPath })) << status;
        EXPECT_EQ(std::filesystem::read_symlink(userLink), VANTREL_REFERENCE_ENGINE);
        EXPECT_EQ(readFile(systemLink), "a file of someone's");
    }

    // A file of the user's own where the link would go is never replaced either.
    std::filesystem::remove(userLink);
    writeFile(userLink, "mine");
    result = install();
    // With both places taken by files there is nowhere left for the link, so the result has no
    // path and the message names both folders.
    EXPECT_EQ(result, (AgentBridge::Installation { false, "",
        "Couldn't create the vantrel-mcp command in " + bridge.systemLinkFolder.string() + " or ~/.local/bin.", false }));
    EXPECT_EQ(readFile(userLink), "mine");
}

TEST_F(AgentBridgeTest, TheAdministratorsCommandQuotesEveryPathForTheShell)
{
    desktop.runForReal = true;
    // Each name holds something a shell would split, expand or end a quotation at. It appears in
    // the engine's path and in the link folder, so both ends of the ln command are put to the
    // test.
    for (std::string name : { "it's", "say \"hi\"", "back\\slash", "two  spaces", "$HOME and $(id)", "'\"\\$ `x`" }) {
        auto folder = makeTemporaryDirectory("quoting") / name;
        auto program = folder / "vantrel-studio-api";
        writeScript(program, "exit 0");
        candidates = { program.string() };
        bridge.systemLinkFolder = folder / ("bin " + name);
        std::filesystem::create_directories(bridge.systemLinkFolder);
        auto systemLink = bridge.systemLinkFolder / "vantrel-mcp";
        writeFile(systemLink, "blocks the quiet way");
        auto result = install();
        EXPECT_EQ(result.path, systemLink.string()) << name;
        std::error_code error;
        // With the error code, a link that was not made gives an empty path in place of an
        // exception, so the remaining names are still tried.
        EXPECT_EQ(std::filesystem::read_symlink(systemLink, error), program) << name;
    }
}

TEST_F(AgentBridgeTest, TheMenuCommandTellsTheOutcomeInAnAlert)
{
    auto run = [&] {
        bool done = false;
        TaskScope scope;
        scope.spawn([&] {
            return [](AgentBridge& bridge, bool& done) -> Task<> {
                co_await bridge.installCommandLineToolWithAlert();
                done = true;
            }(bridge, done);
        });
        EXPECT_TRUE(runMainLoopUntil([&] { return done; }));
    };
    // With the folder there, the link can be made directly and the first run ends well, without
    // the administrator.
    std::filesystem::create_directories(bridge.systemLinkFolder);
    run();
    ASSERT_EQ(desktop.alerts.size(), 1u);
    auto systemLink = (bridge.systemLinkFolder / "vantrel-mcp").string();
    EXPECT_EQ(desktop.alerts[0].style, AlertStyle::informational);
    EXPECT_EQ(desktop.alerts[0].title, "The vantrel-mcp command is installed");
    EXPECT_EQ(desktop.alerts[0].body, "Installed " + systemLink + ".\n\nAI agents can now start Vantrel with: vantrel-mcp\n"
        "Turn on “Let AI agents use my data” in Integrations → MCP.");

    // The link from the first run is still in place, yet without an engine the command fails.
    // Alerts add up, so the new one is at index 1.
    candidates = {};
    run();
    ASSERT_EQ(desktop.alerts.size(), 2u);
    EXPECT_EQ(desktop.alerts[1].style, AlertStyle::warning);
    EXPECT_EQ(desktop.alerts[1].title, "The command could not be installed");
    EXPECT_EQ(desktop.alerts[1].body, "This build has no local engine to link to.");
}

// The real administrator step: pkexec runs the command when it is allowed without asking (root with
// polkit running), and otherwise reports that it could not ask (no polkit authority or no
// authentication agent here: 127) or that the person said no (126). Either way the bridge learns
// the status, and the command runs only when allowed.
TEST(AdministratorStep, RunsTheCommandThroughPkexec)
{
    if (!std::filesystem::exists("/usr/bin/pkexec"))
        GTEST_SKIP() << "pkexec is not installed";
    auto folder = makeTemporaryDirectory("pkexec");
    std::optional<int> status;
    TaskScope scope;
    scope.spawn([&] {
        return [](std::string command, std::optional<int>& status) -> Task<> {
            // The command ends with 3, which pkexec does not use for its own refusals, so that
            // status can only come from the command after touch has worked.
            status = co_await runWithPkexec(std::move(command));
        }("touch " + AgentBridge::shellQuoted((folder / "ran").string()) + " && exit 3", status);
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return status.has_value(); }, std::chrono::seconds(60)));
    if (*status == 3) {
        EXPECT_TRUE(std::filesystem::exists(folder / "ran"));
    } else {
        // The file must then be missing: a refused command may not have run even in part.
        EXPECT_TRUE(*status == 126 || *status == 127) << *status;
        EXPECT_FALSE(std::filesystem::exists(folder / "ran"));
    }
}
