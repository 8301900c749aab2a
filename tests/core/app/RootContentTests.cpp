/*
 * Runs decideRootContent over a table of named rows, each giving the inputs and the content
 * expected from them. The shared constants and the failure helper build both sides, so a row's
 * expected content carries the same texts as its engine state. The rows also fix which input wins
 * when several apply.
 */
#include "core/app/RootContent.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

using State = EngineManager::State;

// The message and the tried paths are the same for each call, so only the log tail tells two
// failures apart.
EngineManager::Failed failure(std::string logTail)
{
    return { "Vantrel Studio couldn't find its local engine (vantrel-studio-api).", { "/opt/a/vantrel-studio-api" }, std::move(logTail) };
}

struct Row {
    char const* name;
    bool webApp;
    std::optional<AppMode> onboardedMode; // none: not onboarded
    State engine;
    RootContent expected;
};

// GoogleTest finds this by argument lookup and prints the row's name for a failed case instead of
// its raw bytes.
void PrintTo(Row const& row, std::ostream* out)
{
    *out << row.name;
}

class RootContentDecision : public ::testing::TestWithParam<Row> { };

TEST_P(RootContentDecision, FollowsTheWebAppTheFirstRunChoiceAndTheEngine)
{
    Row const& row = GetParam();
    std::optional<std::filesystem::path> webRoot;
    if (row.webApp)
        webRoot = "/srv/web";
    // The decision takes the onboarded flag and the mode separately. Without a mode the flag is
    // false, and local merely fills the parameter.
    auto content = decideRootContent(webRoot, row.onboardedMode.has_value(), row.onboardedMode.value_or(AppMode::local),
        row.engine, "identity");
    EXPECT_EQ(content, row.expected);
}

EngineManager::Info const ready { 41787, "token", 42, "1.0", "local", std::nullopt };
WebAppContent const webApp { "/srv/web", "identity" };
EngineProblemContent const stopped { "The local engine is stopped",
    "Start it to use Vantrel Studio on this computer, or switch to Cloud.", {}, std::nullopt, "Start engine" };

// A missing web app comes first, even with a ready engine; then the first-run choice, then cloud
// mode, and the engine's state counts only in local mode. An empty log becomes no log at all. The
// names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(EveryCase, RootContentDecision, ::testing::Values(
    Row { "MissingWebAppBeforeOnboarding", false, std::nullopt, EngineManager::Stopped {}, MissingWebAppContent {} },
    Row { "MissingWebAppInCloudMode", false, AppMode::cloud, EngineManager::Stopped {}, MissingWebAppContent {} },
    Row { "MissingWebAppWithAReadyEngine", false, AppMode::local, EngineManager::Ready { ready }, MissingWebAppContent {} },
    Row { "OnboardingWhateverTheEngineDoes", true, std::nullopt, EngineManager::Ready { ready }, OnboardingContent {} },
    Row { "CloudWhateverTheEngineDoes", true, AppMode::cloud, failure("log"), webApp },
    Row { "LocalStarting", true, AppMode::local, EngineManager::Starting { "Looking for a running Vantrel engine…" },
        EngineStartingContent { "Looking for a running Vantrel engine…" } },
    Row { "LocalReady", true, AppMode::local, EngineManager::Ready { ready }, webApp },
    Row { "LocalFailedWithItsLog", true, AppMode::local, failure("the log"),
        EngineProblemContent { "The local engine isn't available", failure("").message, failure("").tried, "the log", "Retry" } },
    Row { "LocalFailedWithAnEmptyLogShowsNone", true, AppMode::local, failure(""),
        EngineProblemContent { "The local engine isn't available", failure("").message, failure("").tried, std::nullopt, "Retry" } },
    Row { "LocalStopped", true, AppMode::local, EngineManager::Stopped {}, stopped }),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
