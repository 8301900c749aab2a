#include "ui/ScreenFixture.h"

namespace vantrel::testing {
namespace {

// The supervisor's own failure when there is no engine program anywhere, shown by the root view.
TEST_F(ScreenTest, AMissingEngineProgramShowsWhatWasTriedAndThatThereIsNoLog)
{
    // Resources without an engine; the web app comes from its own folder.
    BundleInfo::setResourcesDirectory(makeTemporaryDirectory("resources-without-engine"));
    ScopedEnvironment noEnginePath("VANTREL_STUDIO_API_PATH", nullptr);
    auto candidates = engine::candidatePaths();
    for (auto const& candidate : candidates)
        ASSERT_FALSE(std::filesystem::exists(candidate)) << candidate << " would be found";

    showRootView();
    click(findButton(content(), "Start on this computer"));
    ASSERT_TRUE(waitFor([&] { return showsText(content(), "The local engine isn't available"); }));

    auto const* failed = std::get_if<EngineManager::Failed>(&model->engine.state.get());
    ASSERT_TRUE(failed);
    EXPECT_TRUE(showsText(content(), failed->message));
    EXPECT_TRUE(failed->message.starts_with("Vantrel Studio couldn't find its local engine (vantrel-studio-api)."));
    EXPECT_EQ(failed->tried, candidates);

    click(findButton(content(), "Details"));
    ASSERT_TRUE(waitFor([&] { return showsText(content(), "Tried"); }));
    for (auto const& candidate : candidates)
        EXPECT_TRUE(showsText(content(), candidate)) << candidate;
    std::string logFile = engine::logFilePath().string();
    EXPECT_TRUE(showsText(content(), "Log: " + logFile));
    EXPECT_TRUE(showsText(content(), "(no log yet at " + logFile + ")"));
    EXPECT_TRUE(findButton(content(), "Show Log in File Manager"));
}

} // namespace
} // namespace vantrel::testing
