/*
 * Checks the decisions made before an engine process exists: where its data lives, which program
 * or command to launch, which port and token to use, and which environment it gets. Inputs are
 * environment variables and stored preferences, set by the tests and read again on each call to
 * the engine functions. Variables are held by scoped objects, and an inner one hides an outer one
 * of the same name until its block ends. Preferences last until they are overwritten or removed,
 * so a table that writes them has to reset them for its next row.
 */
#include "EngineTestSupport.h"

#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/engine/EngineManager.h"
#include "core/platform/Shell.h"
#include "core/runtime/Files.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <set>

using namespace vantrel;
using namespace vantrel::testing;
using Launch = EngineManager::Launch;

namespace {

// Each test case runs in its own process with its own preferences file, so the shared instance is
// this test's alone.
Preferences& preferences()
{
    return Preferences::shared();
}

std::string const resourcesEngine()
{
    return (BundleInfo::resourcesDirectory() / "engine" / "vantrel-studio-api").string();
}

std::string home()
{
    return homeDirectory().string();
}

} // namespace

TEST(EngineLocation, DataFolderFollowsVantrelHomeElseTheUserDataFolder)
{
    ScopedEnvironment vantrelHome("VANTREL_HOME", "/srv/vantrel");
    EXPECT_EQ(engine::dataDirectory(), "/srv/vantrel");
    EXPECT_EQ(engine::logFilePath(), "/srv/vantrel/logs/vantrel-studio-api.log");
    EXPECT_EQ(engine::recordFile(), "/srv/vantrel/engine.json");
    EXPECT_EQ(engine::launchFile(), "/srv/vantrel/engine-launch.json");
    {
        // Hides the outer value for this block, and shows that a leading tilde in the variable is
        // replaced by the home folder.
        ScopedEnvironment tilde("VANTREL_HOME", "~/engine-data");
        EXPECT_EQ(engine::dataDirectory(), home() + "/engine-data");
    }
    // A null pointer removes the variable. In both rounds the location falls back to XDG_DATA_HOME
    // with the app's folder name added, unlike VANTREL_HOME, which is used exactly as given.
    for (char const* unset : { "", static_cast<char const*>(nullptr) }) {
        ScopedEnvironment empty("VANTREL_HOME", unset);
        ScopedEnvironment data("XDG_DATA_HOME", "/tmp/xdg-data");
        EXPECT_EQ(engine::dataDirectory(), "/tmp/xdg-data/vantrel-studio");
    }
}

TEST(EngineLocation, CandidatesComeInOrderOnce)
{
    ScopedEnvironment variable("VANTREL_STUDIO_API_PATH", nullptr);
    // These places are tried in this order when nothing is configured: the engine shipped with the
    // app, the one in the user's home, then the two system-wide ones.
    std::vector<std::string> const fixed { resourcesEngine(), home() + "/.vantrel/bin/vantrel-studio-api",
        "/home/linuxbrew/.linuxbrew/bin/vantrel-studio-api", "/usr/local/bin/vantrel-studio-api" };
    EXPECT_EQ(engine::candidatePaths(), fixed);

    preferences().setString("engine.binaryPath", "~/bin/my-engine");
    ScopedEnvironment given("VANTREL_STUDIO_API_PATH", "~/not-expanded");
    auto expected = fixed;
    // The stored preference comes before the variable, and both before the fixed places. A tilde
    // is expanded in the preference but stays as written in the variable.
    expected.insert(expected.begin(), { home() + "/bin/my-engine", "~/not-expanded" });
    EXPECT_EQ(engine::candidatePaths(), expected);

    ScopedEnvironment duplicate("VANTREL_STUDIO_API_PATH", "/usr/local/bin/vantrel-studio-api");
    preferences().setString("engine.binaryPath", "");
    expected = fixed;
    // The variable now names the last fixed place. A path is listed once, at its earliest
    // position, so it moves to the front and disappears from the end.
    expected.pop_back();
    expected.insert(expected.begin(), "/usr/local/bin/vantrel-studio-api");
    EXPECT_EQ(engine::candidatePaths(), expected);
}

TEST(EngineLocation, ChoosesTheDevCommandFirstThenTheFirstExecutableProgram)
{
    auto folder = makeTemporaryDirectory("programs");
    auto program = folder / "engine";
    auto plain = folder / "not-executable";
    writeScript(program, "exit 0");
    writeFile(plain, "#!/bin/sh\n", 0644);
    // An empty folder in place of the app's resources keeps an engine shipped with the build from
    // being found ahead of the test's own program.
    BundleInfo::setResourcesDirectory(makeTemporaryDirectory("no-resources"));

    preferences().setString("engine.binaryPath", (folder / "missing").string());
    ScopedEnvironment variable("VANTREL_STUDIO_API_PATH", program.c_str());
    auto choice = engine::chooseLaunch();
    EXPECT_EQ(choice.launch, (Launch { Launch::Kind::binary, program.string() }));
    // The preference names a missing file and comes first in order, yet the list holds just the
    // program that was chosen. The full list of places belongs to the failure case.
    EXPECT_EQ(choice.tried, std::vector<std::string> { program.string() });

    // Existing is not enough. The plain file lacks the execute bit, and the folder usually has
    // that bit but is no program, so both are passed over for the variable's program.
    for (auto const& skipped : { plain, folder }) {
        preferences().setString("engine.binaryPath", skipped.string());
        EXPECT_EQ(engine::chooseLaunch().launch, (Launch { Launch::Kind::binary, program.string() })) << skipped;
    }

    struct Case {
        char const* stored;
        std::optional<std::string> command;
    };
    // Blanks and tabs are trimmed from the ends, and a command with nothing left counts as none. A
    // line break is not trimmed, so it remains a command. The {port} mark is kept here as it was
    // written.
    Case const commands[] = {
        { "  \t uv run api --port {port} \t ", "uv run api --port {port}" },
        { " \t  ", std::nullopt },
        { "", std::nullopt },
        { "\n", "\n" },
    };
    for (auto const& entry : commands) {
        preferences().setString("engine.devCommand", entry.stored);
        choice = engine::chooseLaunch();
        if (entry.command) {
            // A usable program is still set in the variable at this point, so this also shows that
            // the dev command takes precedence over it.
            EXPECT_EQ(choice.launch, (Launch { Launch::Kind::devCommand, *entry.command }));
            EXPECT_EQ(choice.tried, std::vector<std::string> { "dev command: " + *entry.command });
        } else {
            EXPECT_EQ(choice.launch->kind, Launch::Kind::binary) << "a blank command counts as none";
        }
    }
}

TEST(EngineLocation, WithoutAProgramTheFailureListsEveryPlaceTried)
{
    // These two fixed places lie outside the folders a test can redirect, so an engine installed
    // there would be found and no failure would occur.
    if (access("/usr/local/bin/vantrel-studio-api", X_OK) == 0 || access("/home/linuxbrew/.linuxbrew/bin/vantrel-studio-api", X_OK) == 0)
        GTEST_SKIP() << "this machine has an engine installed";
    BundleInfo::setResourcesDirectory(makeTemporaryDirectory("no-resources"));
    ScopedEnvironment variable("VANTREL_STUDIO_API_PATH", "/nonexistent/vantrel-studio-api");
    auto choice = engine::chooseLaunch();
    EXPECT_FALSE(choice.launch);
    // On failure the list must equal the candidates, in the same order, so the person sees where
    // the app looked.
    EXPECT_EQ(choice.tried, engine::candidatePaths());
    EXPECT_EQ(choice.tried.front(), "/nonexistent/vantrel-studio-api");
    EXPECT_EQ(choice.message,
        "Vantrel Studio couldn't find its local engine (vantrel-studio-api). This build doesn't include it: rebuild with "
        "scripts/build.sh (it freezes the engine), or set a binary or dev command in Settings → Engine.");
}

TEST(EngineLaunchPlan, PortAvoidsATakenPreferredPort)
{
    // On a shared network another program may hold the preferred port, so its being chosen can be
    // asserted just where the test has the loopback to itself.
    if (hasPrivateLoopback()) {
        EXPECT_EQ(engine::choosePort(), EngineManager::preferredPort) << "free in this test's own network";
    }
    // Stays open through all the rounds below, so the preferred port is taken whenever a port is
    // chosen.
    int holder = loopbackSocket(EngineManager::preferredPort, Listen::yes, SharePort::yes);
    for (int round = 0; round < 5; ++round) {
        int port = engine::choosePort();
        EXPECT_NE(port, EngineManager::preferredPort);
        EXPECT_GT(port, 0);
        EXPECT_LE(port, 65535);
        // Binding the chosen port proves that it is free and that choosePort did not keep it open
        // itself. It is closed again so that the next round starts from the same state.
        int probe = loopbackSocket(port, Listen::no);
        EXPECT_GE(probe, 0) << "the port was free";
        close(probe);
    }
    close(holder);
}

TEST(EngineLaunchPlan, TokensAreFresh64DigitLowercaseHex)
{
    std::set<std::string> tokens;
    for (int round = 0; round < 50; ++round) {
        auto token = engine::makeToken();
        // regex_match has to match the whole text, so a longer token or a trailing line break
        // fails. 64 hex digits of 4 bits make 256 bits.
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
        tokens.insert(token);
    }
    // A set drops duplicates, so 50 entries after 50 rounds means that no token came twice.
    EXPECT_EQ(tokens.size(), 50u);
}

TEST(EngineLaunchPlan, EnvironmentCarriesTheContractAndNoInheritedSecrets)
{
    auto tools = makeTemporaryDirectory("tools");
    writeScript(tools / "claude", "exit 0");
    writeScript(tools / "gemini", "exit 0");
    std::string path = tools.string() + ":" + environmentVariable("PATH").value_or("/usr/bin:/bin");
    ScopedEnvironment searchPath("PATH", path.c_str());
    ScopedEnvironment passes("VANTREL_TEST_PASSES", "kept");
    ScopedEnvironment locale("LANG", "C.UTF-8");
    ScopedEnvironment mode("VANTREL_MODE", "cloud");
    // The holders are kept in a list that outlives the loop; as plain locals inside it they would
    // be gone before the environment is built.
    std::vector<std::unique_ptr<ScopedEnvironment>> inherited;
    for (char const* name : { "VANTREL_LLM_BACKEND", "VANTREL_LLM_CLI", "VANTREL_LLM_PROVIDER", "VANTREL_STUDIO_API_PATH",
             "VANTREL_SNAPSHOT", "VANTREL_WEB_DIR", "VANTREL_CLAUDE_CLI_PATH", "VANTREL_CODEX_CLI_PATH",
             "VANTREL_GEMINI_CLI_PATH", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY" })
        inherited.push_back(std::make_unique<ScopedEnvironment>(name, "inherited"));

    auto environment = engine::engineEnvironment(43210, "the-token");
    EXPECT_EQ(environment["VANTREL_STUDIO_HOST"], "127.0.0.1");
    EXPECT_EQ(environment["VANTREL_STUDIO_PORT"], "43210");
    EXPECT_EQ(environment["VANTREL_STUDIO_TOKEN"], "the-token");
    // The app itself runs with cloud here, so this shows that the engine's own settings replace
    // inherited ones.
    EXPECT_EQ(environment["VANTREL_MODE"], "local");
    EXPECT_EQ(environment["VANTREL_STORAGE_MODE"], "local");
    EXPECT_EQ(environment["VANTREL_HOME"], engine::dataDirectory().string());
    EXPECT_EQ(environment["VANTREL_STUDIO_ALLOWED_ORIGINS"], "vantrel-app://app");
    EXPECT_EQ(environment["VANTREL_STUDIO_SHELL"], "mac");
    EXPECT_EQ(environment["PYTHONUNBUFFERED"], "1");
    EXPECT_EQ(environment["VANTREL_TEST_PASSES"], "kept");
    EXPECT_EQ(environment["LANG"], "C.UTF-8");
    EXPECT_EQ(environment["PATH"], Shell::toolPATH());
    // This variable was inherited with a made-up value, so the path found by searching must have
    // replaced it.
    EXPECT_EQ(environment["VANTREL_CLAUDE_CLI_PATH"], (tools / "claude").string());
    EXPECT_EQ(environment["VANTREL_GEMINI_CLI_PATH"], (tools / "gemini").string());
    for (char const* gone : { "VANTREL_LLM_BACKEND", "VANTREL_LLM_CLI", "VANTREL_LLM_PROVIDER", "VANTREL_STUDIO_API_PATH",
             "VANTREL_SNAPSHOT", "VANTREL_WEB_DIR", "VANTREL_CODEX_CLI_PATH", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY" })
        EXPECT_EQ(environment.count(gone), 0u) << gone;
}

TEST(EngineLaunchPlan, BackendPreferencesBecomeEngineVariables)
{
    using Variables = std::map<std::string, std::string>;
    struct Case {
        std::optional<std::string> backend, cli, provider;
        Variables expected;
    };
    // Under auto the other two settings are ignored. With cli a known tool is passed on, while
    // auto, no value or an unknown name such as Claude with a capital leaves the choice open. With
    // api a missing provider becomes anthropic. The backend is matched by case as well, so API
    // counts as unknown and sets nothing.
    Case const cases[] = {
        { std::nullopt, std::nullopt, std::nullopt, {} },
        { "auto", "claude", "openai", {} },
        { "cli", "auto", std::nullopt, { { "VANTREL_LLM_BACKEND", "cli" } } },
        { "cli", std::nullopt, std::nullopt, { { "VANTREL_LLM_BACKEND", "cli" } } },
        { "cli", "codex", "openai", { { "VANTREL_LLM_BACKEND", "cli" }, { "VANTREL_LLM_CLI", "codex" } } },
        { "cli", "Claude", std::nullopt, { { "VANTREL_LLM_BACKEND", "cli" } } },
        { "api", std::nullopt, std::nullopt, { { "VANTREL_LLM_BACKEND", "api" }, { "VANTREL_LLM_PROVIDER", "anthropic" } } },
        { "api", "gemini", "gemini", { { "VANTREL_LLM_BACKEND", "api" }, { "VANTREL_LLM_PROVIDER", "gemini" } } },
        { "API", std::nullopt, "openai", {} },
    };
    // Set in the app's own environment and collected with the others below, though no row expects
    // it, so a key that got through would fail the comparison.
    ScopedEnvironment key("ANTHROPIC_API_KEY", "sk-from-the-app");
    for (auto const& entry : cases) {
        // A missing value has to be removed, not just left unwritten, because preferences outlive
        // the row: openai from the second row would otherwise still be there when the seventh
        // expects the default provider.
        for (auto [key, value] : { std::pair { "llm.backend", entry.backend }, { "llm.cli", entry.cli }, { "llm.provider", entry.provider } }) {
            if (value)
                preferences().setString(key, *value);
            else
                preferences().remove(key);
        }
        auto environment = engine::engineEnvironment(1, "t");
        Variables llm;
        // Copies just the names that are present, so a variable set to an unexpected value and one
        // that should not exist both make the maps differ.
        for (char const* name : { "VANTREL_LLM_BACKEND", "VANTREL_LLM_CLI", "VANTREL_LLM_PROVIDER", "ANTHROPIC_API_KEY" }) {
            if (environment.count(name))
                llm[name] = environment[name];
        }
        EXPECT_EQ(llm, entry.expected) << entry.backend.value_or("(none)") << " " << entry.cli.value_or("(none)");
    }
}
