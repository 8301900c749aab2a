/*
 * Pins down the words and colours that the settings show for the engine, the AI in use,
 * command-line logins, providers, the cloud address and the facts about the app. Most tests are
 * tables of plain values passed to a function and compared with its exact text, so no engine has
 * to run. The About tests also use temporary files, and one reads the desktop's clock setting. A
 * missing value has its own wording in nearly each group, such as "?", a dash or a shorter line,
 * and those cases are the ones most easily broken by a change.
 */
#include "core/settings/AboutFacts.h"
#include "core/settings/CloudAddress.h"
#include "core/settings/Summaries.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <filesystem>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using State = EngineManager::State;

// The colour and the text come from two separate functions that take the same two inputs, so each
// case checks that they agree.
TEST(EngineStatus, ColourAndTextFollowTheStateAndTheHealthCheck)
{
    struct Case {
        char const* what;
        State state;
        std::optional<bool> healthy;
        StatusColor color;
        char const* text;
    };
    // The health check counts only in the Ready state: Starting stays a warning even with a
    // healthy answer, and shows its own message. An unknown health reads as "Running", so a fresh
    // engine gives no warning before its first check; only a definite false does. The details
    // inside Failed do not appear in this short text.
    Case const cases[] = {
        { "starting", EngineManager::Starting { "Waiting for the engine…" }, true, StatusColor::warning, "Waiting for the engine…" },
        { "ready, health not yet known", EngineManager::Ready {}, std::nullopt, StatusColor::success, "Running" },
        { "ready and answering", EngineManager::Ready {}, true, StatusColor::success, "Running" },
        { "ready but silent", EngineManager::Ready {}, false, StatusColor::warning, "Not answering /health" },
        { "failed", EngineManager::Failed { "gone", {}, "" }, false, StatusColor::danger, "Not available" },
        { "stopped", EngineManager::Stopped {}, false, StatusColor::textFaint, "Stopped" },
    };
    for (auto const& test : cases) {
        // Adds the case's name to any failure inside the loop.
        SCOPED_TRACE(test.what);
        EXPECT_EQ(engineStatusColor(test.state, test.healthy), test.color);
        EXPECT_EQ(engineStatusText(test.state, test.healthy), test.text);
    }
}

// The flag says whether this app started the engine, and with it whether quitting stops it.
TEST(EngineStatus, ProcessAndAddressRows)
{
    EngineManager::Info info;
    info.port = 5123;
    info.pid = 4242;
    EXPECT_EQ(engineAddressText(info), "http://127.0.0.1:5123");
    EXPECT_EQ(engineProcessText(info, true), "Started by this app (pid 4242); stops when you quit");
    // The pid is still set here but is left out, because the adopted wording has no place for it.
    EXPECT_EQ(engineProcessText(info, false), "Already running (adopted); keeps running when you quit");
    // Without a pid the sentence keeps its shape and shows a question mark.
    info.pid.reset();
    EXPECT_EQ(engineProcessText(info, true), "Started by this app (pid ?); stops when you quit");
}

TEST(AnsweringNow, ActiveSummaryNamesTheAIAndHowItIsReached)
{
    struct Case {
        std::optional<std::string> active;
        std::optional<std::string> kind;
        char const* summary;
        StatusColor color;
    };
    // The kinds "cli" and "api" are put into words, while any other, like "plugin", is shown as it
    // came. An empty kind counts as a missing one, so no separator is left dangling after
    // "gemini". Without an active AI the kind is ignored and the colour turns to danger.
    Case const cases[] = {
        { "claude", "cli", "claude · CLI login", StatusColor::success },
        { "openai", "api", "openai · API key", StatusColor::success },
        { "local-model", "plugin", "local-model · plugin", StatusColor::success },
        { "gemini", std::nullopt, "gemini", StatusColor::success },
        { "gemini", "", "gemini", StatusColor::success },
        { std::nullopt, "cli", "Nothing usable", StatusColor::danger },
    };
    for (auto const& test : cases) {
        EngineManager::Health health;
        health.llmActive = test.active;
        health.llmKind = test.kind;
        EXPECT_EQ(activeSummary(health), test.summary);
        EXPECT_EQ(activeColor(health), test.color) << test.summary;
    }
}

TEST(CLILogins, StatusLineAndDotOfEachTool)
{
    struct Case {
        CLITool tool;
        char const* line;
        StatusColor color;
    };
    // The checks go from the outside in. Without a path the tool is not installed, whatever the
    // version and login say. After that the version leads the line if there is one, followed by
    // the sign-in state, and the plan in brackets appears only when signed in: "1.0.3 · Signed in
    // (max)". An unknown sign-in state is a warning, just like a definite no.
    Case const cases[] = {
        { { "claude", std::nullopt, "1.0", true, "max" }, "Not installed", StatusColor::textFaint },
        { { "claude", "/bin/claude", "1.0.3", true, "max" }, "1.0.3 · Signed in (max)", StatusColor::success },
        { { "codex", "/bin/codex", std::nullopt, true, std::nullopt }, "Signed in", StatusColor::success },
        { { "codex", "/bin/codex", "0.9", false, "ignored" }, "0.9 · Not signed in", StatusColor::warning },
        { { "gemini", "/bin/gemini", std::nullopt, std::nullopt, std::nullopt }, "Sign-in state unknown", StatusColor::warning },
    };
    for (auto const& test : cases) {
        EXPECT_EQ(cliStatusLine(test.tool), test.line);
        EXPECT_EQ(cliStatusColor(test.tool), test.color) << test.line;
    }
    EXPECT_EQ(cliDisplayName("claude"), "Claude Code");
    EXPECT_EQ(cliDisplayName("codex"), "Codex");
    EXPECT_EQ(cliDisplayName("gemini"), "Gemini CLI");
    // A tool without a display name of its own is shown under its identifier.
    EXPECT_EQ(cliDisplayName("aider"), "aider");
    // The provider and the command-line tool share the word gemini but have different display
    // names.
    EXPECT_EQ(displayName(LLMProvider::gemini), "Google Gemini");
}

// The JSON may hold members of any type, so a member of the wrong type must count as missing
// instead of throwing.
TEST(EngineProviders, LabelAndSummaryTakeOnlyMembersOfTheRightType)
{
    struct Case {
        char const* json;
        char const* label;
        char const* summary;
    };
    // The label falls back from name to id and then to "?"; the number 7 as a name leads to
    // "gemini". The summary joins the status, "active" and the connection. A false "active" adds
    // nothing, but a false "connected" is spelled out as "not connected". If no part is left, a
    // dash stands in.
    Case const cases[] = {
        { R"({"name":"Anthropic","id":"anthropic","status":"API key set","active":true,"connected":true})", "Anthropic",
            "API key set · active · connected" },
        { R"({"id":"openai","connected":false})", "openai", "not connected" },
        { R"({"name":7,"id":"gemini","active":false,"status":"not set up"})", "gemini", "not set up" },
        { R"({})", "?", "—" },
        { R"({"name":null,"status":3,"active":"yes","connected":"no"})", "?", "—" },
    };
    for (auto const& test : cases) {
        auto provider = nlohmann::json::parse(test.json);
        EXPECT_EQ(providerLabel(provider), test.label) << test.json;
        EXPECT_EQ(providerSummary(provider), test.summary) << test.json;
    }
}

// An accepted address comes back without the spaces and tabs around it and otherwise unchanged,
// including its path, final slash and letter case. A refused one gives nullopt.
TEST(CloudAddress, HttpsOrThisComputerIsAcceptedAndStoredTrimmed)
{
    struct Case {
        char const* typed;
        std::optional<std::string> accepted;
    };
    // Plain http and ws pass only for this computer. The host has to match as a whole:
    // localhost.example.com begins with "localhost" but is another machine. A scheme without a
    // host, a host without a scheme, and a space or line feed in the address are all refused.
    Case const cases[] = {
        { "https://team.example.com", "https://team.example.com" },
        { "  https://team.example.com/w/1 \t", "https://team.example.com/w/1" },
        { "http://localhost", "http://localhost" },
        { "http://localhost:8080", "http://localhost:8080" },
        { "http://127.0.0.1:41787/", "http://127.0.0.1:41787/" },
        { "ws://localhost", "ws://localhost" },
        { "HTTP://127.0.0.1:9", "HTTP://127.0.0.1:9" },
        { "HTTPS://team.example.com", std::nullopt },
        { "http://team.example.com", std::nullopt },
        { "http://localhost.example.com", std::nullopt },
        { "https://", std::nullopt },
        { "https://team.example.com\n", std::nullopt },
        { "https://team example.com", std::nullopt },
        { "localhost:8080", std::nullopt },
        { "   ", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& test : cases)
        EXPECT_EQ(acceptedCloudAddress(test.typed), test.accepted) << '"' << test.typed << '"';
    // Line ends at the edges are removed here, unlike in an address, where one leads to refusal.
    // The space inside the secret stays.
    EXPECT_EQ(trimmedSecret(" \t tok en\r\n"), "tok en");
    EXPECT_EQ(trimmedSecret(" \n "), "");
}

TEST(About, RowsSayWhatIsKnownAndMarkWhatIsNot)
{
    EngineManager::Health health;
    health.version = "0.4.2";
    struct Case {
        char const* what;
        AboutFacts facts;
        char const* app;
        char const* engine;
        char const* web;
    };
    // The engine row shows the version from the health answer if there is one. Otherwise the
    // bundled flag decides, so a health answer without a version still gives "not bundled". The
    // app's version and build number each turn into "?" on their own.
    Case const cases[] = {
        { "everything known", { "1.2.0", "120", health, true, "12/20/2026 09:15", "Debian" }, "1.2.0 (120)", "0.4.2", "built 12/20/2026 09:15" },
        { "no build number", { "1.2.0", std::nullopt, std::nullopt, true, std::nullopt, "Debian" }, "1.2.0 (?)",
            "bundled (not running)", "—" },
        { "no bundle keys, no engine", { std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, "Debian" }, "? (?)",
            "not bundled", "—" },
        { "health without a version", { "1", "2", EngineManager::Health {}, false, std::nullopt, "Debian" }, "1 (2)",
            "not bundled", "—" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.what);
        // The rows are compared as one list, so their order is checked as well.
        std::vector<AboutRow> expected = {
            { "App", test.app }, { "Engine", test.engine }, { "Web app", test.web }, { "System", "Debian" }
        };
        EXPECT_EQ(aboutRows(test.facts), expected);
    }
}

TEST(About, TheEngineCountsAsBundledOnlyAsAnExecutableFile)
{
    auto resources = makeTemporaryDirectory("resources");
    EXPECT_FALSE(engineIsBundled(resources));
    // A folder normally carries execute permission too, so testing that permission alone would
    // accept this one.
    std::filesystem::create_directories(resources / "engine" / "vantrel-studio-api");
    EXPECT_FALSE(engineIsBundled(resources)) << "a folder of that name";
    auto other = makeTemporaryDirectory("other-resources");
    // Now it is a regular file, but mode 0644 gives nobody the right to execute it.
    writeFile(other / "engine" / "vantrel-studio-api", "not a program", 0644);
    EXPECT_FALSE(engineIsBundled(other));
    writeScript(other / "engine" / "vantrel-studio-api", "exit 0");
    EXPECT_TRUE(engineIsBundled(other));
}

TEST(About, TheWebBuildIsDatedByItsIndexPage)
{
    // No web folder and a folder without an index page both give no time, not an error.
    EXPECT_EQ(webBuildTime(std::nullopt), std::nullopt);
    auto web = makeTemporaryDirectory("web");
    EXPECT_EQ(webBuildTime(web), std::nullopt) << "no index.html";
    writeFile(web / "index.html", "<!doctype html>");
    // A date 400 days back cannot be mistaken for the moment the file was written by this test.
    auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(web / "index.html", when);
    auto time = webBuildTime(web);
    ASSERT_TRUE(time);
    // The file clock may count from another starting point than the system clock, so the two can
    // only be compared after conversion.
    auto expected = std::chrono::file_clock::to_sys(when);
    // Leaves room for rounding in the stored file time and in the conversion.
    EXPECT_LT(std::chrono::abs(*time - expected), std::chrono::seconds(1));

    // The test runner fixes the zone to UTC and the locale to C.
    auto fixed = std::chrono::sys_days(std::chrono::year(2026) / 12 / 20) + std::chrono::hours(9) + std::chrono::minutes(5);
    // The year in four digits, and the time on the desktop's clock.
    EXPECT_EQ(formattedBuildDate(fixed, ClockFormat::twentyFourHour), "12/20/2026 09:05");
    // The hour has no leading zero on the twelve-hour clock, unlike 09:05 above. Twelve hours
    // later, 21:05 must read as 9:05 PM.
    EXPECT_EQ(formattedBuildDate(fixed, ClockFormat::twelveHour), "12/20/2026 9:05 AM");
    EXPECT_EQ(formattedBuildDate(fixed + std::chrono::hours(12), ClockFormat::twelveHour), "12/20/2026 9:05 PM");
}

// GNOME's clock-format, where the desktop has that setting; the C locale's own clock otherwise.
TEST(About, TheClockFollowsTheDesktop)
{
    // The lookup comes first because g_settings_new ends the whole process when a schema is not
    // installed.
    g_autoptr(GSettingsSchema) schema = g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gnome.desktop.interface", TRUE);
    if (!schema) {
        EXPECT_EQ(desktopClockFormat(), ClockFormat::twentyFourHour);
        GTEST_SKIP() << "the desktop's interface settings are not installed";
    }
    // The memory backend keeps the test from changing the user's own settings. It has to be chosen
    // before the first settings object is made below.
    ScopedEnvironment memory("GSETTINGS_BACKEND", "memory");
    g_autoptr(GSettings) settings = g_settings_new("org.gnome.desktop.interface");
    for (auto [value, expected] : { std::pair { "12h", ClockFormat::twelveHour }, std::pair { "24h", ClockFormat::twentyFourHour } }) {
        ASSERT_TRUE(g_settings_set_string(settings, "clock-format", value));
        EXPECT_EQ(desktopClockFormat(), expected) << value;
    }
}

TEST(About, TheSystemIsNamedByOsReleaseAndTheKernel)
{
    auto folder = makeTemporaryDirectory("etc");
    struct Case {
        char const* content;
        char const* described;
    };
    // The value may stand in double quotes, single quotes or none. An empty PRETTY_NAME counts as
    // missing, and the answer is then "Linux", not the value of NAME.
    Case const cases[] = {
        { "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
            "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64" },
        { "PRETTY_NAME='Fedora Linux 40'\n", "Fedora Linux 40, kernel 6.1.0-18-amd64" },
        { "PRETTY_NAME=Alpine\n", "Alpine, kernel 6.1.0-18-amd64" },
        { "PRETTY_NAME=\"\"\nNAME=x\n", "Linux, kernel 6.1.0-18-amd64" },
    };
    for (auto const& test : cases) {
        writeFile(folder / "os-release", test.content);
        EXPECT_EQ(systemDescription(folder / "os-release", "6.1.0-18-amd64"), test.described);
    }
    // An unreadable file gives the same fallback name, and an empty kernel version drops the whole
    // ", kernel" part.
    EXPECT_EQ(systemDescription(folder / "missing", "6.1.0"), "Linux, kernel 6.1.0");
    EXPECT_EQ(systemDescription(folder / "missing", ""), "Linux");
}

} // namespace
