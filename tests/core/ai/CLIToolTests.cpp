/*
 * Checks how CLITool finds the claude, codex and gemini commands and reads their version and login
 * state, with small shell scripts standing in for the commands. The fixture points SHELL at a
 * script that prints a search path starting with the test's own folder, and the tests put fake
 * tools into that folder before they call detectAll or detect. The loginState tests pass a tool's
 * full path instead, so they don't depend on the search. The shown and PrintTo helpers make failed
 * comparisons readable.
 */
#include "core/ai/CLITool.h"
#include "core/platform/Shell.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace vantrel;
using namespace vantrel::testing;

namespace vantrel {

// The quotes tell an empty string, printed as "", from a missing one, printed as absent.
static std::string shown(std::optional<std::string> const& value)
{
    return value ? "\"" + *value + "\"" : "absent";
}

// The third state matters: a tool that gave no clear answer prints as absent, not as false.
static std::string shown(std::optional<bool> const& value)
{
    return value ? (*value ? "true" : "false") : "absent";
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as CLITool.
void PrintTo(CLITool const& tool, std::ostream* out)
{
    *out << "{" << tool.id << ", path " << shown(tool.path) << ", version " << shown(tool.version) << ", loggedIn "
         << shown(tool.loggedIn) << ", detail " << shown(tool.loginDetail) << "}";
}

// Prints in the order the test cases use to build a state, for example (true, "Claude account").
void PrintTo(CLITool::LoginState const& state, std::ostream* out)
{
    *out << "(" << shown(state.loggedIn) << ", " << shown(state.loginDetail) << ")";
}

} // namespace vantrel

namespace {

using LoginState = CLITool::LoginState;

// Fake tools in a folder of their own, found through a login shell that reports that folder first,
// so the computer's own tools (if any) never come into it.
class CLIToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tools = makeTemporaryDirectory("tools");
        auto shell = makeTemporaryDirectory("shell") / "login-shell";
        // The script ignores its arguments and prints a PATH between two markers. The test folder
        // comes first in it, so a fake wins over a command of the same name in /usr/bin or /bin.
        writeScript(shell, "printf '__VTPATH__%s__VTEND__' '" + m_tools.string() + ":/usr/bin:/bin'");
        m_shell.emplace("SHELL", shell.c_str());
    }

    // Returns the full path, which is what detection should report for this tool. The case loops
    // call it again with the same name and rely on the new script replacing the old one.
    std::string tool(std::string const& name, std::string const& body)
    {
        writeScript(m_tools / name, body);
        return (m_tools / name).string();
    }

    // Leaves out the tools folder, so the loginState tests reach a fake through the path they pass
    // and not by searching for its name.
    static std::string searchPath() { return "/usr/bin:/bin"; }

    std::filesystem::path m_tools;
    // Optional because SHELL can be set only once the script exists; the override then lasts as
    // long as the fixture object.
    std::optional<ScopedEnvironment> m_shell;
};

// A claude that answers `auth status --json` with the given output and exit status.
std::string claudeAnswering(std::string const& output, int status = 0)
{
    // Other arguments end the script with status 64 and no output, so a changed command line shows
    // up as an unknown login state. The quoted 'EOF' stops the shell from expanding anything in
    // the output, and an empty output still prints one newline.
    return "[ \"$1 $2 $3\" = 'auth status --json' ] || exit 64\ncat <<'EOF'\n" + output + "\nEOF\nexit "
        + std::to_string(status);
}

// Answers `login status` on either output stream, so the tests can show that text on standard
// error is read too. Other arguments give status 64 and no text.
std::string codexAnswering(std::string const& output, int status = 0, bool toStandardError = false)
{
    return "[ \"$1 $2\" = 'login status' ] || exit 64\ncat <<'EOF'" + std::string(toStandardError ? " >&2" : "") + "\n"
        + output + "\nEOF\nexit " + std::to_string(status);
}

// Uses the HOME that the process has at the time of the call, so HOME must be set. A test that
// expects gemini to be logged out has to run without this file.
void createGeminiCredentials()
{
    writeFile(std::filesystem::path(std::getenv("HOME")) / ".gemini" / "oauth_creds.json", R"({"access_token":"x"})");
}

// A test body returns void and so can't co_await itself. The reference is written after the
// coroutine resumes, so the caller's variable must still exist then.
Task<> detectInto(std::optional<std::vector<CLITool>>& found)
{
    found = co_await CLITool::detect();
}

} // namespace

// Only the JSON value true counts as logged in: the string "true" or a missing field means logged
// out, and output that isn't a JSON object leaves the state unknown. The detail follows
// authMethod. Exactly claude.ai gives the account text, with the subscription added if it is a
// string, so 7 is dropped; another string gives "API key", and null gives no detail.
TEST_F(CLIToolTest, ClaudeStatusAnswers)
{
    struct Case {
        std::string output;
        int status;
        LoginState expected;
    };
    std::vector<Case> cases = {
        { R"({"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"max"})", 0, { true, "Claude account (max)" } },
        { R"({"loggedIn":true,"authMethod":"claude.ai"})", 0, { true, "Claude account" } },
        { R"({"loggedIn":true,"authMethod":"claude.ai","subscriptionType":7})", 0, { true, "Claude account" } },
        { R"({"loggedIn":true,"authMethod":"console","subscriptionType":"max"})", 0, { true, "API key" } },
        { R"({"loggedIn":true,"authMethod":"Claude.ai"})", 0, { true, "API key" } },
        { R"({"loggedIn":true})", 0, { true, std::nullopt } },
        { R"({"loggedIn":true,"authMethod":null})", 0, { true, std::nullopt } },
        { R"({"loggedIn":false,"authMethod":"claude.ai"})", 0, { false, std::nullopt } },
        { R"({"loggedIn":"true"})", 0, { false, std::nullopt } },
        { R"({})", 0, { false, std::nullopt } },
        // A failing status command is still read.
        { R"({"loggedIn":false})", 1, { false, std::nullopt } },
        { R"({"loggedIn":true,"authMethod":"claude.ai"})", 2, { true, "Claude account" } },
        { "Logged in as someone@example.com", 0, { std::nullopt, std::nullopt } },
        { R"([{"loggedIn":true}])", 0, { std::nullopt, std::nullopt } },
        { "", 0, { std::nullopt, std::nullopt } },
    };
    for (auto const& testCase : cases) {
        auto path = tool("claude", claudeAnswering(testCase.output, testCase.status));
        EXPECT_EQ(CLITool::loginState("claude", path, searchPath()), testCase.expected) << testCase.output;
    }
    // Nothing printed at all (not even a newline).
    auto silent = tool("claude", "exit 0");
    EXPECT_EQ(CLITool::loginState("claude", silent, searchPath()), LoginState {});
}

// The phrases may stand anywhere in the output, as in the case with a line before them and
// "(plus)" after. "Not logged in" contains "logged in" too, so the negative must not be taken for
// a login, and a bare "Logged in" names no method and stays unknown.
TEST_F(CLIToolTest, CodexStatusPhrasesInAnyLetterCase)
{
    struct Case {
        std::string output;
        int status;
        bool toStandardError;
        LoginState expected;
    };
    std::vector<Case> cases = {
        { "Logged in using ChatGPT", 0, false, { true, "ChatGPT account" } },
        { "LOGGED IN USING CHATGPT", 0, false, { true, "ChatGPT account" } },
        { "Checking...\nlogged in using chatgpt (plus)", 0, true, { true, "ChatGPT account" } },
        { "Logged in using an API key - sk-proj-***ABCD", 0, false, { true, "API key" } },
        { "logged IN with Api Key", 0, false, { true, "API key" } },
        { "Not logged in", 1, false, { false, std::nullopt } },
        { "NOT LOGGED IN", 1, true, { false, std::nullopt } },
        { "Logged in", 0, false, { std::nullopt, std::nullopt } },
        { "error: unknown command", 2, true, { std::nullopt, std::nullopt } },
    };
    for (auto const& testCase : cases) {
        auto path = tool("codex", codexAnswering(testCase.output, testCase.status, testCase.toStandardError));
        EXPECT_EQ(CLITool::loginState("codex", path, searchPath()), testCase.expected) << testCase.output;
    }
    // A failing exit status without text isn't enough to call the user logged out.
    auto silent = tool("codex", "exit 1");
    EXPECT_EQ(CLITool::loginState("codex", silent, searchPath()), LoginState {});
}

TEST_F(CLIToolTest, GeminiLooksOnlyAtItsCredentialsFile)
{
    // The command must not be run: this one would leave a mark.
    auto mark = m_tools / "ran";
    // The script also claims a login, so a state taken from its output would fail the next check
    // as well.
    auto path = tool("gemini", "touch '" + mark.string() + "'; echo 'Logged in'");
    EXPECT_EQ(CLITool::loginState("gemini", path, searchPath()), (LoginState { false, std::nullopt }));
    createGeminiCredentials();
    EXPECT_EQ(CLITool::loginState("gemini", path, searchPath()), (LoginState { true, "Google account" }));
    // Checked after both calls, so the script may not have run with or without the credentials
    // file.
    EXPECT_FALSE(std::filesystem::exists(mark));

    // An id outside the three tools gives an empty state, although the script and the credentials
    // file are both there.
    EXPECT_EQ(CLITool::loginState("cursor", path, searchPath()), LoginState {});
}

// A tool that isn't found keeps its place in the fixed order claude, codex, gemini, with its other
// fields absent. Neither the gemini credentials nor the variable that names a working claude
// elsewhere may change that.
TEST_F(CLIToolTest, OnlyCodexInstalled)
{
    createGeminiCredentials();
    auto elsewhere = makeTemporaryDirectory("elsewhere");
    writeScript(elsewhere / "claude", claudeAnswering(R"({"loggedIn":true})"));
    ScopedEnvironment claudeVariable("VANTREL_CLAUDE_CLI_PATH", (elsewhere / "claude").c_str());
    auto codex = tool("codex", "case \"$1\" in --version) echo 'codex-cli 0.40.0';; login) echo 'Logged in using ChatGPT';; esac");

    auto tools = CLITool::detectAll();
    EXPECT_EQ(tools, (std::vector<CLITool> {
                         { "claude", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
                         { "codex", codex, "codex-cli 0.40.0", true, "ChatGPT account" },
                         { "gemini", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
                     }));
}

TEST_F(CLIToolTest, VersionsAreTheFirstNonEmptyLineOfASuccessfulRun)
{
    // Two empty lines come first, then a line with blanks around the text. Skipping and trimming
    // turn it into "2.1.4 (Claude Code)", and the second text line is ignored.
    auto claude = tool("claude",
        "case \"$1\" in --version) printf '\\n\\n  \\t2.1.4 (Claude Code)\\t \\nsecond line\\n';; auth) echo '{\"loggedIn\":false}';; esac");
    // A version command that fails gives no version, though the login command is still asked.
    auto codex = tool("codex",
        "case \"$1\" in --version) echo 'codex-cli 0.40.0'; exit 3;; login) echo 'Not logged in'; exit 1;; esac");
    // The search path is every command's PATH.
    auto gemini = tool("gemini", "[ \"$1\" = --version ] && printf 'gemini PATH=%s\\r\\n' \"$PATH\"");

    auto tools = CLITool::detectAll();
    // The gemini script ends its line with \r\n, so the carriage return has to be trimmed as well.
    // A gemini that is found but has no credentials file is logged out (false), not unknown.
    EXPECT_EQ(tools, (std::vector<CLITool> {
                         { "claude", claude, "2.1.4 (Claude Code)", false, std::nullopt },
                         { "codex", codex, std::nullopt, false, std::nullopt },
                         { "gemini", gemini, "gemini PATH=" + Shell::toolPATH(), false, std::nullopt },
                     }));
}

// A version command can succeed and still say nothing useful; the version is then absent rather
// than an empty string, and the login state is filled in all the same.
TEST_F(CLIToolTest, EmptyOrBlankVersionOutputGivesNoVersion)
{
    auto claude = tool("claude", "case \"$1\" in --version) exit 0;; esac; echo '{\"loggedIn\":true}'");
    auto codex = tool("codex", "case \"$1\" in --version) printf '\\n  \\n\\t\\n'; exit 0;; esac; echo 'Not logged in'");
    auto tools = CLITool::detectAll();
    // Stops the test here if the size is wrong, since the indexing below would go past the end.
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0], (CLITool { "claude", claude, std::nullopt, true, std::nullopt }));
    EXPECT_EQ(tools[1], (CLITool { "codex", codex, std::nullopt, false, std::nullopt }));
}

TEST_F(CLIToolTest, ACommandThatHangsIsGivenUpAndTheRestStillAnswers)
{
    // With exec, sleep takes the place of the shell, so the process that was started is itself the
    // one that hangs. The login command is a separate run and answers normally.
    auto claude = tool("claude", "case \"$1\" in --version) exec sleep 60;; auth) echo '{\"loggedIn\":true,\"authMethod\":\"claude.ai\"}';; esac");
    auto codex = tool("codex", "case \"$1\" in --version) echo 'codex-cli 1.0';; login) echo 'Not logged in';; esac");
    auto tools = CLITool::detectAll();
    EXPECT_EQ(tools, (std::vector<CLITool> {
                         { "claude", claude, std::nullopt, true, "Claude account" },
                         { "codex", codex, "codex-cli 1.0", false, std::nullopt },
                         { "gemini", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
                     }));
}

TEST_F(CLIToolTest, DetectRunsOffTheMainThreadAndResumesOnIt)
{
    auto codex = tool("codex", "case \"$1\" in --version) echo 'codex-cli 2.0';; login) echo 'Logged in using ChatGPT';; esac");
    std::optional<std::vector<CLITool>> found;
    auto task = detectInto(found);
    // The result arrives through the main loop, so the test has to run the loop instead of
    // blocking. The assert also keeps an empty optional from being dereferenced below.
    ASSERT_TRUE(runMainLoopUntil([&] { return found.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(*found, CLITool::detectAll());
    EXPECT_EQ(found->at(1).version, "codex-cli 2.0");
}
