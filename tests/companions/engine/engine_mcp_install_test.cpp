/*
 * Checks that the engine's `mcp-install` command puts a `vantrel` server entry into an agent's
 * configuration file and takes it out again, while the rest of the file stays as the user wrote
 * it. The fixture runs the engine as a child process with a temporary HOME, then reads its exit
 * status, its standard error and the JSON answer on its standard output. Two shared checks cover
 * success, with or without a change, and refusal; the tests then compare the file itself, mostly
 * byte for byte. Runs within a test are linked by what is on disk, so the order of install, status
 * and remove matters.
 */
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <thread>

using namespace enginetest;
using ordered = nlohmann::ordered_json;

namespace {

// `client` is both the argument given to the command and the name expected in its answers.
// `configFile` is relative to the home folder.
struct Agent {
    const char* client;
    const char* configFile;
};

// The order matters: the case tables below pick agents by index, and the status test expects the
// same order in the answer. The codex file is TOML, the other two are JSON.
constexpr Agent agents[] = {
    { "claude", ".claude.json" },
    { "codex", ".codex/config.toml" },
    { "cursor", ".cursor/mcp.json" },
};

// GoogleTest builds a new fixture object for each TEST_F, so every test asks for its own pair of
// folders. Passes of a loop inside one test share them, which is why several loops remove the file
// at the end of a pass.
class McpInstall : public testing::Test {
protected:
    // Takes the arguments by value because the subcommand is put in front of them: { "claude",
    // "--remove" } runs as `mcp-install claude --remove`. HOME is what leads the engine to the
    // files under config(), so without it a run would not touch the test's own files.
    CommandResult mcpInstall(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), "mcp-install");
        return runEngine(arguments, { { "HOME", home().string() } });
    }

    fs::path home() const { return m_home; }
    fs::path config(const char* file) const { return home() / file; }
    // The folder name holds a space, so every test that passes it also checks that such a path
    // survives the command line and both file formats. Tests that need a second, different data
    // folder pass the plain `m_data` instead.
    std::string data() const { return (m_data / "Vantrel Studio").string(); }

    // The exact four lines that an install writes for codex, down to the final line feed. The
    // paths go in unescaped, so the text is right only for paths without quotes or backslashes.
    std::string expectedTable() const
    {
        return "[mcp_servers.vantrel]\ncommand = \"" + agentLink().string() + "\"\nargs = []\nenv = { VANTREL_HOME = \"" + data() + "\" }\n";
    }

    // `changed` separates a run that altered the configuration from one that found nothing to do;
    // both exit with 0.
    void expectSucceeded(const CommandResult& result, bool changed) const
    {
        EXPECT_EQ(result.status, 0) << result.errors;
        // A fatal assertion returns from this helper only. It has to stand before the lookups,
        // because indexing a const JSON value that is not an object throws.
        ASSERT_TRUE(result.answer.is_object()) << result.output;
        EXPECT_EQ(result.answer["ok"], true);
        EXPECT_EQ(result.answer["changed"], changed);
        EXPECT_TRUE(result.answer["message"].is_string());
    }

    // A refusal has to show in three places: a non-zero exit status, text on standard error, and a
    // JSON answer with `ok` false and an `error` string. Callers still have to check for
    // themselves that the file was left alone.
    void expectRefused(const CommandResult& result) const
    {
        EXPECT_NE(result.status, 0);
        EXPECT_FALSE(result.errors.empty());
        ASSERT_TRUE(result.answer.is_object()) << result.output;
        EXPECT_EQ(result.answer["ok"], false);
        EXPECT_TRUE(result.answer["error"].is_string());
    }

    // Asks for the status against data(), so `current` in the returned entry means current for
    // that folder. An entry installed for another folder, or for the default one, comes back as
    // installed but not current.
    nlohmann::json statusOf(const char* client) const
    {
        auto result = mcpInstall({ "status", "--data-dir", data() });
        EXPECT_EQ(result.status, 0) << result.errors;
        for (const auto& entry : result.answer["clients"]) {
            if (entry["client"] == client)
                return entry;
        }
        // Becomes a JSON null. Looking up a key in it then gives null rather than throwing, so a
        // missing client fails the caller's comparison with true, false or a string.
        return nullptr;
    }

    fs::path m_home = makeTemporaryDirectory("home");
    fs::path m_data = makeTemporaryDirectory("data");
};

}

TEST_F(McpInstall, TheBuildLinksVantrelMcpToTheEngine)
{
    // Must come first, since read_symlink throws on a path that is not a link. The expected target
    // is a bare file name, so the link resolves to the program in its own folder.
    ASSERT_TRUE(fs::is_symlink(agentLink()));
    EXPECT_EQ(fs::read_symlink(agentLink()), "vantrel-studio-api");
}

TEST_F(McpInstall, EachAgentGetsItsEntryAndLosesItAgain)
{
    for (const auto& agent : agents) {
        SCOPED_TRACE(agent.client);
        fs::path file = config(agent.configFile);
        // Makes sure the install below creates the file, which the check for mode 0600 depends on:
        // a file that already exists keeps its own mode.
        ASSERT_FALSE(fs::exists(file));

        auto installed = mcpInstall({ agent.client, "--data-dir", data() });
        expectSucceeded(installed, true);
        EXPECT_EQ(installed.answer["client"], agent.client);
        EXPECT_EQ(installed.answer["command"], agentLink().string());
        EXPECT_EQ(installed.answer["configPath"], file.string());
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(modeOf(file), 0600u);

        std::string text = readFile(file);
        // With no earlier content the table is the whole codex file, so the text can be compared
        // exactly. The JSON files are parsed, leaving their layout to other tests.
        if (std::string(agent.client) == "codex") {
            EXPECT_EQ(text, expectedTable());
        } else {
            auto entry = nlohmann::json::parse(text)["mcpServers"]["vantrel"];
            EXPECT_EQ(entry["command"], agentLink().string());
            EXPECT_EQ(entry["args"], nlohmann::json::array());
            EXPECT_EQ(entry["env"], nlohmann::json({ { "VANTREL_HOME", data() } }));
        }
        auto status = statusOf(agent.client);
        EXPECT_EQ(status["installed"], true);
        EXPECT_EQ(status["current"], true);
        EXPECT_EQ(status["command"], agentLink().string());

        // The same request again must report no change and leave the bytes as they were.
        expectSucceeded(mcpInstall({ agent.client, "--data-dir", data() }), false);
        EXPECT_EQ(readFile(file), text);

        expectSucceeded(mcpInstall({ agent.client, "--remove", "--data-dir", data() }), true);
        EXPECT_EQ(statusOf(agent.client)["installed"], false);
        // A second removal finds no entry and reports no change. It also shows that removing works
        // without a data folder argument.
        expectSucceeded(mcpInstall({ agent.client, "--remove" }), false);
    }
}

TEST_F(McpInstall, StatusListsTheThreeAgents)
{
    // No data folder is given here or in the first status call, so both use the engine's default
    // and the entry counts as current.
    expectSucceeded(mcpInstall({ "cursor" }), true);
    auto result = mcpInstall({ "status" });
    EXPECT_EQ(result.status, 0);
    ASSERT_TRUE(result.answer.is_object()) << result.output;
    EXPECT_EQ(result.answer["ok"], true);
    EXPECT_EQ(result.answer["command"], agentLink().string());
    const auto& clients = result.answer["clients"];
    // Fatal, because the lookups by index below are undefined on a const array that is too short.
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(clients[0]["client"], "claude");
    EXPECT_EQ(clients[1]["client"], "codex");
    EXPECT_EQ(clients[2]["client"], "cursor");
    EXPECT_EQ(clients[0]["installed"], false);
    EXPECT_EQ(clients[1]["installed"], false);
    EXPECT_EQ(clients[2]["installed"], true);
    EXPECT_EQ(clients[2]["current"], true);
    // Registered for another data folder than the one asked about: present, but not current.
    auto elsewhere = mcpInstall({ "status", "--data-dir", data() });
    EXPECT_EQ(elsewhere.answer["clients"][2]["installed"], true);
    EXPECT_EQ(elsewhere.answer["clients"][2]["current"], false);
    // Removing from an agent that has no configuration creates none.
    expectSucceeded(mcpInstall({ "claude", "--remove" }), false);
    EXPECT_FALSE(fs::exists(config(".claude.json")));
}

TEST_F(McpInstall, JsonConfigurationKeepsEveryOtherByte)
{
    const std::string original = "{\n"
                                 "    \"numStartups\": 12,\n"
                                 "    \"tipsHistory\": {\"a\": 1.50, \"b\": [1,2 , 3]},\n"
                                 "    \"name\": \"caf\\u00e9 \\\"quoted\\\"\",\n"
                                 "    \"mcpServers\": {\n"
                                 "        \"github\": {\n"
                                 "            \"command\": \"gh-mcp\"\n"
                                 "        }\n"
                                 "    },\n"
                                 "    \"zLast\": null\n"
                                 "}\n";
    fs::path file = config(".claude.json");
    writeFile(file, original, 0644);

    expectSucceeded(mcpInstall({ "claude", "--data-dir", data() }), true);
    std::string installed = readFile(file);
    auto document = ordered::parse(installed);
    // ordered_json compares objects with their key order, so this also fixes the order type,
    // command, args, env. The check after the erase covers the order of the user's own keys in the
    // same way.
    EXPECT_EQ(document["mcpServers"]["vantrel"],
        ordered({ { "type", "stdio" }, { "command", agentLink().string() }, { "args", ordered::array() }, { "env", { { "VANTREL_HOME", data() } } } }));
    document["mcpServers"].erase("vantrel");
    EXPECT_EQ(document, ordered::parse(original));
    EXPECT_NE(installed.find("\"tipsHistory\": {\"a\": 1.50, \"b\": [1,2 , 3]},"), std::string::npos);
    // Eight spaces before the name and twelve before its keys: the new entry takes over the
    // four-space step of the `github` entry beside it.
    EXPECT_NE(installed.find("\n        \"vantrel\": {\n            \"type\": \"stdio\","), std::string::npos) << installed;
    // The mode the file was given above is kept, not tightened to the 0600 of a newly created
    // file.
    EXPECT_EQ(modeOf(file), 0644u);

    // Another data folder rewrites the entry in place; there is still one.
    expectSucceeded(mcpInstall({ "claude", "--data-dir", m_data.string() }), true);
    auto moved = ordered::parse(readFile(file));
    EXPECT_EQ(moved["mcpServers"]["vantrel"]["env"]["VANTREL_HOME"], m_data.string());
    // `github` and one `vantrel`. A second entry under the same name would be hidden by parsing,
    // but the byte comparison after the removal below would show it.
    EXPECT_EQ(moved["mcpServers"].size(), 2u);

    // The entry now names a data folder other than the one first installed, and no folder is given
    // here; removal goes by the entry's name and still has to restore the first text.
    expectSucceeded(mcpInstall({ "claude", "--remove" }), true);
    EXPECT_EQ(readFile(file), original);
}

TEST_F(McpInstall, AnEmptyServersObjectKeepsItsLayout)
{
    // Found by fuzzing: the white space inside an empty object laid over lines was replaced.
    const std::string original = "{\n  \"mcpServers\": {\n\n  }\n}\n";
    fs::path file = config(".cursor/mcp.json");
    writeFile(file, original);
    expectSucceeded(mcpInstall({ "cursor" }), true);
    std::string installed = readFile(file);
    // The entry goes in directly after the opening brace, at four spaces. The blank line that was
    // inside the object then has to follow the entry, which the check of the ending covers.
    EXPECT_TRUE(installed.starts_with("{\n  \"mcpServers\": {\n    \"vantrel\": {")) << installed;
    EXPECT_TRUE(installed.ends_with("}\n\n  }\n}\n")) << installed;
}

TEST_F(McpInstall, JsonObjectsOfEveryShapeTakeTheEntry)
{
    struct Case {
        const char* what;
        std::string original;
    };
    const Case cases[] = {
        { "an empty object", "{}" },
        { "no servers yet", "{\n  \"theme\": \"dark\"\n}\n" },
        { "empty servers", "{\n  \"mcpServers\": {}\n}\n" },
        { "one line", "{\"mcpServers\":{\"a\":{\"command\":\"x\"}},\"b\":[]}" },
        { "tabs and CRLF", "{\r\n\t\"mcpServers\": {\r\n\t\t\"a\": {\"command\": \"x\"}\r\n\t}\r\n}\r\n" },
        { "a byte order mark", "\xEF\xBB\xBF{\"mcpServers\": {}}" },
        { "white space only", "  \n" },
    };
    // Every pass writes over the same file, so a removal that failed in one case does not carry
    // over into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = config(".cursor/mcp.json");
        writeFile(file, c.original);
        expectSucceeded(mcpInstall({ "cursor" }), true);
        std::string installed = readFile(file);
        // A view, so dropping the three bytes of the mark leaves `installed` whole for the
        // messages and the search for line ends. rfind with position 0 matches at the very start
        // only.
        std::string_view parsed = installed;
        if (parsed.rfind("\xEF\xBB\xBF", 0) == 0)
            parsed.remove_prefix(3);
        // With exceptions turned off, a parse error gives a discarded value, so the assertion can
        // print the broken text instead of the test ending in an exception.
        auto document = nlohmann::json::parse(parsed, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << installed;
        EXPECT_EQ(document["mcpServers"]["vantrel"]["command"], agentLink().string()) << installed;
        // In a CRLF file a carriage return stands between the brace and the line feed, so finding
        // the brace directly followed by a line feed means the entry was written with the wrong
        // line ends.
        if (c.original.find("\r\n") != std::string::npos) {
            EXPECT_EQ(installed.find("\"vantrel\": {\n"), std::string::npos) << "mixed line ends: " << installed;
        }

        // The file comes back as the user had it, a blank one too.
        expectSucceeded(mcpInstall({ "cursor", "--remove" }), true);
        EXPECT_EQ(readFile(file), c.original);
    }
}

TEST_F(McpInstall, CodexConfigurationKeepsEveryOtherLine)
{
    // Two traps for a search by line: the table's own header appears as text inside a multi-line
    // string, and the rows of `matrix` start with a bracket as a header does. Taking the first for
    // a real table would replace or delete the user's text.
    const std::string original = "# Codex settings\n"
                                 "model = \"o3\"  # the default\n"
                                 "notes = \"\"\"\n"
                                 "[mcp_servers.vantrel]\n"
                                 "this line is text inside a string\n"
                                 "\"\"\"\n"
                                 "matrix = [\n"
                                 "  [1, 2],\n"
                                 "  [3, 4],\n"
                                 "]\n"
                                 "\n"
                                 "[mcp_servers.github]\n"
                                 "command = 'gh-mcp'\n"
                                 "\n"
                                 "[profiles.fast]\n"
                                 "model = \"o4-mini\"\n";
    fs::path file = config(".codex/config.toml");
    writeFile(file, original);

    expectSucceeded(mcpInstall({ "codex", "--data-dir", data() }), true);
    // The table goes at the end, after one blank line as separator. The removal below has to take
    // that blank line away too, or the file would come back one byte longer.
    EXPECT_EQ(readFile(file), original + "\n" + expectedTable());
    EXPECT_EQ(statusOf("codex")["current"], true);

    expectSucceeded(mcpInstall({ "codex", "--remove" }), true);
    EXPECT_EQ(readFile(file), original);
}

TEST_F(McpInstall, ABlankCodexConfigurationKeepsItsByteOrderMark)
{
    // Found by fuzzing: a file of only a byte order mark lost it to the new table.
    fs::path file = config(".codex/config.toml");
    writeFile(file, "\xEF\xBB\xBF\n");
    expectSucceeded(mcpInstall({ "codex", "--data-dir", data() }), true);
    // The mark stays first and the table follows it directly; the lone line feed that made up the
    // rest of the file is gone.
    EXPECT_EQ(readFile(file), "\xEF\xBB\xBF" + expectedTable());
}

TEST_F(McpInstall, CodexTableIsReplacedWhereItStands)
{
    // The old entry has a key that the engine does not write and a separate `env` table. Both
    // belong to the entry and must go with it, while the comment above the next table belongs to
    // the user.
    const std::string before = "model = \"o3\"\n"
                               "\n"
                               "[mcp_servers.vantrel]\n"
                               "command = \"/old/place/vantrel-mcp\"\n"
                               "startup_timeout_sec = 5\n"
                               "\n"
                               "[mcp_servers.vantrel.env]\n"
                               "VANTREL_HOME = \"/old/data\"\n"
                               "\n"
                               "# the GitHub server\n"
                               "[mcp_servers.github]\n"
                               "command = \"gh-mcp\"\n";
    const std::string after = "\n"
                              "# the GitHub server\n"
                              "[mcp_servers.github]\n"
                              "command = \"gh-mcp\"\n";
    fs::path file = config(".codex/config.toml");
    writeFile(file, before);
    // An entry for another place still counts as installed, and the status reports the command
    // found in the file, not the one an install would write.
    auto status = statusOf("codex");
    EXPECT_EQ(status["installed"], true);
    EXPECT_EQ(status["current"], false);
    EXPECT_EQ(status["command"], "/old/place/vantrel-mcp");

    expectSucceeded(mcpInstall({ "codex", "--data-dir", data() }), true);
    // The four new lines stand where the seven old ones stood, between the blank line before them
    // and the one that opens `after`.
    EXPECT_EQ(readFile(file), "model = \"o3\"\n\n" + expectedTable() + after);

    expectSucceeded(mcpInstall({ "codex", "--remove" }), true);
    // One of the two blank lines around the entry goes with it, so `model` and the GitHub comment
    // end up with a single blank line between them.
    EXPECT_EQ(readFile(file), "model = \"o3\"\n" + after);
}

TEST_F(McpInstall, MalformedConfigurationIsRefusedAndKept)
{
    struct Case {
        Agent agent;
        const char* what;
        std::string content;
    };
    // The two contents with a NUL byte need the constructor that takes a length, since a plain
    // literal would end at the NUL. The first counts 2 for the braces, 1 for the NUL and 16 for
    // the rest, which makes 19; the second is 12 + 1 + 1 = 14.
    const Case cases[] = {
        { agents[0], "broken JSON", "{ \"mcpServers\": { \"a\": " },
        { agents[0], "JSON with a comment", "{\n  // mine\n  \"mcpServers\": {}\n}\n" },
        { agents[0], "a JSON array", "[1, 2]" },
        { agents[0], "servers that are a list", "{\"mcpServers\": [\"vantrel\"]}" },
        { agents[2], "the entry twice", "{\"mcpServers\": {\"vantrel\": {}, \"vantrel\": {}}}" },
        { agents[2], "servers twice", "{\"mcpServers\": {}, \"mcpServers\": {}}" },
        { agents[2], "bytes that are not UTF-8", "{\"name\": \"\xff\xfe\"}" },
        // Found by fuzzing: the JSON parser stopped at the NUL byte and took the rest for nothing.
        { agents[2], "a NUL byte and more after the object", std::string("{}\0{\"mcpServers\": 1", 19) },
        { agents[1], "a NUL byte", std::string("model = \"o3\"\0\n", 14) },
        { agents[1], "a carriage return alone at the end", "# settings\r\n\r" },
        { agents[1], "an unclosed string", "model = \"o3\n" },
        { agents[1], "an unclosed header", "[mcp_servers.vantrel\ncommand = \"x\"\n" },
        { agents[1], "an unclosed multi-line string", "notes = \"\"\"\nnever closed\n" },
        { agents[1], "an unclosed array", "list = [\n  1,\n" },
        { agents[1], "the table twice", "[mcp_servers.vantrel]\na = 1\n[mcp_servers.vantrel]\nb = 2\n" },
        { agents[1], "an inline entry", "[mcp_servers]\nvantrel = { command = \"x\" }\n" },
        { agents[1], "dotted keys", "mcp_servers.vantrel.command = \"x\"\n" },
        { agents[1], "servers as an array of tables", "[[mcp_servers]]\nname = \"github\"\ncommand = \"gh-mcp\"\n" },
        { agents[1], "the entry inside an array of tables", "[[mcp_servers]]\nname = \"x\"\n\n[mcp_servers.vantrel]\ncommand = \"x\"\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.agent.client) + ": " + c.what);
        fs::path file = config(c.agent.configFile);
        writeFile(file, c.content);
        // Removal is refused as well as installation: in a file that cannot be read with
        // certainty, the place where the entry starts and ends is not known either.
        for (const auto& arguments : { std::vector<std::string> { c.agent.client }, std::vector<std::string> { c.agent.client, "--remove" } }) {
            auto result = mcpInstall(arguments);
            expectRefused(result);
            EXPECT_NE(result.errors.find(file.string()), std::string::npos) << result.errors;
            EXPECT_EQ(readFile(file), c.content);
        }
        // The status run itself still succeeds, which statusOf checks. The trouble is reported on
        // this client's entry, and `installed` is null, meaning unknown, rather than false.
        auto status = statusOf(c.agent.client);
        EXPECT_TRUE(status["error"].is_string()) << status;
        EXPECT_TRUE(status["installed"].is_null());
        fs::remove(file);
    }
    // A default-constructed iterator is the end iterator, so this says the folder is empty. The
    // configuration itself was removed after each case, so anything still there was added by a
    // run.
    EXPECT_EQ(fs::directory_iterator(home() / ".codex"), fs::directory_iterator()) << "a temporary file was left behind";
}

TEST_F(McpInstall, AReadOnlyConfigurationIsRefusedAndKept)
{
    for (const auto& agent : agents) {
        // In the linked pass the configuration path is a link and the read-only file lies in
        // `dotfiles`, so the mode that counts is that of the target.
        for (bool linked : { false, true }) {
            SCOPED_TRACE(std::string(agent.client) + (linked ? " through a link" : ""));
            fs::path file = config(agent.configFile);
            fs::path kept = linked ? home() / "dotfiles" / agent.client : file;
            // Neither content has a `vantrel` entry, which is why the removal below has nothing to
            // do.
            std::string content = std::string(agent.client) == "codex" ? "model = \"o3\"\n" : "{\"theme\": \"dark\"}\n";
            writeFile(kept, content, 0400);
            if (linked) {
                // The first write created only the target's side, so the link's own folder may not
                // exist yet, for example `.codex`.
                fs::create_directories(file.parent_path());
                fs::create_symlink(kept, file);
            }
            for (const auto& arguments : { std::vector<std::string> { agent.client }, std::vector<std::string> { agent.client, "--remove" } }) {
                auto result = mcpInstall(arguments);
                // Two arguments mean the `--remove` run.
                if (arguments.size() == 2) {
                    // Nothing to remove: nothing is written, so nothing is refused.
                    expectSucceeded(result, false);
                    continue;
                }
                expectRefused(result);
                EXPECT_NE(result.answer["error"].get<std::string>().find("read-only (mode 0400)"), std::string::npos) << result.answer;
                EXPECT_NE(result.answer["error"].get<std::string>().find("left unchanged"), std::string::npos) << result.answer;
            }
            EXPECT_EQ(readFile(kept), content);
            EXPECT_EQ(modeOf(kept), 0400u);
            // Holds in both passes: a link must still be a link, and a plain file must not have
            // become one.
            EXPECT_EQ(linked, fs::is_symlink(file));
            EXPECT_EQ(statusOf(agent.client)["installed"], false);
            // Removes the link, not what it points to. In the unlinked pass both paths are the
            // same, and the second call finds nothing and returns false without throwing.
            fs::remove(file);
            fs::remove(kept);
        }
    }
}

TEST_F(McpInstall, ALinkedConfigurationStaysALink)
{
    fs::path kept = home() / "dotfiles" / "claude.json";
    writeFile(kept, "{\"theme\": \"light\"}\n", 0640);
    // The target is relative, so it counts from the link's folder, the home folder, and not from
    // the folder the engine runs in.
    fs::create_symlink("dotfiles/claude.json", config(".claude.json"));

    expectSucceeded(mcpInstall({ "claude" }), true);
    // A new file renamed onto the link's path would replace the link with a regular file and leave
    // the user's real file without the entry. The checks below read the target for that reason.
    ASSERT_TRUE(fs::is_symlink(config(".claude.json")));
    auto document = nlohmann::json::parse(readFile(kept));
    EXPECT_EQ(document["theme"], "light");
    EXPECT_EQ(document["mcpServers"]["vantrel"]["command"], agentLink().string());
    EXPECT_EQ(modeOf(kept), 0640u);
}

TEST_F(McpInstall, BadRequestsAreRefusedWithAnAnswer)
{
    // In order: no agent at all, an unknown agent, an unknown option, an option that does not go
    // with `status`, and an option without its value.
    const std::vector<std::string> cases[] = {
        {},
        { "gemini" },
        { "claude", "--everywhere" },
        { "status", "--remove" },
        { "claude", "--data-dir" },
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        expectRefused(mcpInstall(arguments));
    }
    EXPECT_NE(mcpInstall({ "gemini" }).answer["error"].get<std::string>().find("Unknown agent: gemini"), std::string::npos);
    // Two of the refused requests name claude, so a file here would mean that something was
    // written before the arguments had been checked.
    EXPECT_FALSE(fs::exists(config(".claude.json")));
}

TEST_F(McpInstall, InstallThenRemoveGivesBackTheUsersBytes)
{
    // The only `mcpServers` here is an empty one inside a project. The entry needs a new object at
    // the top level, and removal must take that one away again and leave the inner one.
    const std::string claudeState = "{\n"
                                    "  \"numStartups\": 3,\n"
                                    "  \"projects\": {\n"
                                    "    \"/home/me/work\": {\n"
                                    "      \"allowedTools\": [],\n"
                                    "      \"mcpServers\": {}\n"
                                    "    }\n"
                                    "  },\n"
                                    "  \"userID\": \"5f2c\"\n"
                                    "}";
    struct Case {
        Agent agent;
        const char* what;
        std::string original;
    };
    const Case cases[] = {
        { agents[0], "a state file without mcpServers", claudeState + "\n" },
        { agents[0], "a state file without mcpServers or a final line feed", claudeState },
        { agents[0], "a state file without mcpServers, with CRLF", "{\r\n  \"numStartups\": 3\r\n}\r\n" },
        { agents[1], "a Codex file without a final line feed", "model = \"o3\"\napproval_policy = \"never\"" },
        { agents[1], "a Codex file with a final line feed", "model = \"o3\"\n" },
        { agents[2], "an empty servers object over two lines", "{\n  \"mcpServers\": {\n  }\n}\n" },
        { agents[2], "an empty servers object on one line", "{\n  \"mcpServers\": {}\n}\n" },
        { agents[2], "a compact empty servers object", "{\"mcpServers\":{ }}" },
        { agents[2], "a file of another server only", "{\n  \"mcpServers\": {\n    \"github\": { \"command\": \"gh-mcp\" }\n  }\n}\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.agent.client) + ": " + c.what);
        fs::path file = config(c.agent.configFile);
        writeFile(file, c.original);
        expectSucceeded(mcpInstall({ c.agent.client, "--data-dir", data() }), true);
        // Without this, an install that reported a change but wrote nothing would pass the
        // comparison at the end.
        EXPECT_NE(readFile(file), c.original);
        EXPECT_EQ(statusOf(c.agent.client)["installed"], true);
        expectSucceeded(mcpInstall({ c.agent.client, "--remove" }), true);
        EXPECT_EQ(readFile(file), c.original);
        fs::remove(file);
    }
}

TEST_F(McpInstall, RemoveGivesBackTheUsersBytesAroundWhatChangedMeanwhile)
{
    // The agent rewrites its state file all the time; the user's layout around the entry still
    // comes back, with the agent's own changes kept.
    fs::path file = config(".claude.json");
    writeFile(file, "{\n  \"numStartups\": 3,\n  \"theme\": \"dark\"\n}");
    expectSucceeded(mcpInstall({ "claude", "--data-dir", data() }), true);
    std::string installed = readFile(file);
    auto at = installed.find("\"numStartups\": 3");
    ASSERT_NE(at, std::string::npos);
    // 16 is the length of the text found: 13 for the quoted name, then the colon, the space and
    // the digit. The new text is as long, so only the number changes.
    installed.replace(at, 16, "\"numStartups\": 4");
    writeFile(file, installed);
    // Moving to another data folder rewrites the entry; removing it still gives the layout back.
    expectSucceeded(mcpInstall({ "claude", "--data-dir", m_data.string() }), true);
    expectSucceeded(mcpInstall({ "claude", "--remove" }), true);
    EXPECT_EQ(readFile(file), "{\n  \"numStartups\": 4,\n  \"theme\": \"dark\"\n}");

    // An entry the agent itself rewrote beyond recognition is still removed, the ordinary way.
    expectSucceeded(mcpInstall({ "claude" }), true);
    auto document = ordered::parse(readFile(file));
    // Lays the whole file out again with four spaces per level, so the text around the entry is no
    // longer what the install wrote.
    writeFile(file, document.dump(4));
    expectSucceeded(mcpInstall({ "claude", "--remove" }), true);
    document.erase("mcpServers");
    auto removed = ordered::parse(readFile(file));
    // Removal may leave an empty `mcpServers` or none: a missing key is created here as null, and
    // null contains nothing. The key is then erased on both sides, so the comparison covers the
    // user's own keys and their order.
    EXPECT_FALSE(removed["mcpServers"].contains("vantrel"));
    removed.erase("mcpServers");
    EXPECT_EQ(removed, document);
}

TEST_F(McpInstall, AConfigurationThatIsNoRegularFileIsRefusedAtOnce)
{
    // A FIFO would block the engine in open() for ever; a device would be read without end.
    struct Case {
        Agent agent;
        const char* what;
        // Returns void because a fatal GoogleTest assertion, as in the FIFO case, can only be used
        // in such a function.
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        { agents[0], "a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); } },
        { agents[2], "a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); } },
        { agents[1], "a folder", [](const fs::path& file) { fs::create_directories(file); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.agent.client) + ": " + c.what);
        fs::path file = config(c.agent.configFile);
        // Neither mkfifo nor create_symlink makes missing parent folders.
        fs::create_directories(file.parent_path());
        c.make(file);

        auto status = mcpInstall({ "status" });
        ASSERT_EQ(status.status, 0) << status.errors;
        // One unreadable configuration must not spoil the answer for the others: its own entry
        // gets null and an error, while the other agents are still reported as not installed.
        for (const auto& entry : status.answer["clients"]) {
            if (entry["client"] == c.agent.client) {
                EXPECT_TRUE(entry["installed"].is_null()) << entry;
                EXPECT_NE(entry["error"].get<std::string>().find("is not a regular file"), std::string::npos) << entry;
            } else {
                EXPECT_EQ(entry["installed"], false) << entry;
            }
        }
        for (const auto& arguments : { std::vector<std::string> { c.agent.client }, std::vector<std::string> { c.agent.client, "--remove" } }) {
            auto result = mcpInstall(arguments);
            expectRefused(result);
            EXPECT_NE(result.answer["error"].get<std::string>().find(file.string()), std::string::npos) << result.answer;
        }
        // Follows links, so it would be true if the engine had replaced the FIFO or the link with
        // a file of its own.
        EXPECT_FALSE(fs::is_regular_file(file));
        // Takes away the FIFO, the link itself or the folder. A folder has to be empty for this,
        // so a file left inside it would make the call throw.
        fs::remove(file);
    }
}

TEST_F(McpInstall, InstallsForSeveralAgentsAtOnceAreEachGivenBack)
{
    const std::map<std::string, std::string> originals = {
        { "claude", "{\n  \"numStartups\": 1\n}" },
        { "codex", "model = \"o3\"" },
        { "cursor", "{\n  \"mcpServers\": {\n  }\n}\n" },
    };
    // Starts one engine per agent at the same time, all with the same home and data folder, and
    // returns when the last one has ended. Each must report a change of its own, whatever the
    // others are doing.
    auto allAtOnce = [&](bool remove) {
        std::vector<std::thread> runs;
        for (const auto& agent : agents) {
            // The name is copied into the thread, so it does not depend on the loop variable,
            // which is gone when the pass ends. `remove` is taken by reference and lives until the
            // joins are done.
            runs.emplace_back([&, client = std::string(agent.client)] {
                std::vector<std::string> arguments { client, "--data-dir", data() };
                if (remove)
                    arguments.push_back("--remove");
                expectSucceeded(mcpInstall(arguments), true);
            });
        }
        // Destroying a thread that has not been joined ends the program. Waiting here also means
        // that the removals start only after every install has finished.
        for (auto& run : runs)
            run.join();
    };
    // A clash between processes depends on timing, so the whole cycle runs three times, each from
    // freshly written originals.
    for (int round = 0; round < 3; ++round) {
        for (const auto& agent : agents)
            writeFile(config(agent.configFile), originals.at(agent.client));
        allAtOnce(false);
        allAtOnce(true);
        for (const auto& agent : agents)
            EXPECT_EQ(readFile(config(agent.configFile)), originals.at(agent.client)) << agent.client << " in round " << round;
    }
}
