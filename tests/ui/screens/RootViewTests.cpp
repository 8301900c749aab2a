/*
 * Checks which screen the root view chooses for a given model, engine state and web app, and when
 * it builds a new screen rather than keep the present one. The tests set the engine state by hand
 * and read the result from the screen's name, its texts and a mark left on the content widget: a
 * mark that is gone means another widget has taken its place. A change made after the root view is
 * shown is acted on when the main loop runs, so the tests wait for it or call decideNow(). The
 * last two tests replace the shared preferences file and cover the notice about settings that
 * could not be read.
 */
#include "ui/ScreenFixture.h"

#include "core/platform/Preferences.h"
#include "core/web/WebRoot.h"

#include <sys/stat.h>

namespace vantrel::testing {
namespace {

using State = EngineManager::State;

struct Row {
    // Also the last part of the test's name, so it has to be unique and made of letters and
    // digits.
    char const* name;
    bool webApp;
    std::optional<AppMode> onboardedMode; // none: not onboarded
    State engine;
    char const* screen;
    // An empty list leaves the screen's name as the one thing checked.
    std::vector<std::string> texts; // shown on that screen
};

// GoogleTest finds this by the type of its argument and prints the row's name in messages instead
// of its raw bytes.
void PrintTo(Row const& row, std::ostream* out)
{
    *out << row.name;
}

class RootViewChoice : public ScreenTest, public ::testing::WithParamInterface<Row> { };

TEST_P(RootViewChoice, ShowsTheScreenForTheModelAndTheEngine)
{
    Row const& row = GetParam();
    if (!row.webApp)
        removeWebApp();
    if (row.onboardedMode)
        onboard(*row.onboardedMode);
    // The state is in place before the root view exists, so the row tests the first decision,
    // which is made without a turn of the main loop.
    model->engine.state.set(row.engine);

    showRootView();

    EXPECT_EQ(screenName(), row.screen);
    for (auto const& text : row.texts)
        EXPECT_TRUE(showsText(content(), text)) << text;
}

// Shared by the Cloud and the Local row, which shows that the same failure matters in one mode and
// not in the other.
EngineManager::Failed failure()
{
    return { "Vantrel Studio couldn't find its local engine (vantrel-studio-api).", { "/opt/a/vantrel-studio-api" },
        "(no log yet at /tmp/x.log)" };
}

// The rows fix an order of precedence. A missing web app wins over everything, even a ready
// engine; then comes onboarding, whatever the engine does; then Cloud, which shows the web app
// even with a failed engine. The engine's state picks the screen for Local alone.
INSTANTIATE_TEST_SUITE_P(EveryCase, RootViewChoice, ::testing::Values(
    Row { "MissingWebAppBeforeOnboarding", false, std::nullopt, EngineManager::Stopped {}, "missing-web-app",
        { "The web app isn't bundled",
            "This build has no lib/vantrel-studio/web. Build with scripts/build.sh, or set VANTREL_WEB_DIR to a web build folder.",
            "Vantrel" } },
    Row { "MissingWebAppInCloudMode", false, AppMode::cloud, EngineManager::Stopped {}, "missing-web-app", {} },
    Row { "MissingWebAppWithAReadyEngine", false, AppMode::local, EngineManager::Ready { readyInfo() }, "missing-web-app", {} },
    Row { "MissingWebAppWhileStarting", false, AppMode::local, EngineManager::Starting { "Starting the local engine…" },
        "missing-web-app", {} },
    Row { "OnboardingFirst", true, std::nullopt, EngineManager::Stopped {}, "onboarding",
        { "Welcome to Vantrel Studio" } },
    Row { "OnboardingWhateverTheEngineDoes", true, std::nullopt, EngineManager::Ready { readyInfo() }, "onboarding", {} },
    Row { "CloudShowsTheWebAppWithoutAnEngine", true, AppMode::cloud, EngineManager::Stopped {}, "web-container", {} },
    Row { "CloudShowsTheWebAppWhateverTheEngineDoes", true, AppMode::cloud, failure(), "web-container", {} },
    Row { "LocalStarting", true, AppMode::local, EngineManager::Starting { "Looking for a running Vantrel engine…" },
        "engine-starting", { "Looking for a running Vantrel engine…" } },
    Row { "LocalReady", true, AppMode::local, EngineManager::Ready { readyInfo() }, "web-container", {} },
    Row { "LocalFailed", true, AppMode::local, failure(), "engine-problem",
        { "The local engine isn't available", "Vantrel Studio couldn't find its local engine (vantrel-studio-api).",
            "Retry", "Use Cloud", "Engine Settings…", "Details" } },
    Row { "LocalStopped", true, AppMode::local, EngineManager::Stopped {}, "engine-problem",
        { "The local engine is stopped", "Start it to use Vantrel Studio on this computer, or switch to Cloud.",
            "Start engine", "Use Cloud", "Engine Settings…" } }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, ATypicalLocalLaunchFollowsTheEngine)
{
    onboard(AppMode::local);
    showRootView();
    // The engine has not been started yet, and a stopped engine in local mode gives the problem
    // screen.
    EXPECT_EQ(screenName(), "engine-problem");

    model->engine.state.set(EngineManager::Starting { "Looking for a running Vantrel engine…" });
    ASSERT_TRUE(waitForScreen("engine-starting"));
    model->engine.state.set(EngineManager::Ready { readyInfo() });
    ASSERT_TRUE(waitForScreen("web-container"));
    model->engine.state.set(EngineManager::Failed { "The local engine stopped unexpectedly (exit 9).", { "/x" }, "log" });
    ASSERT_TRUE(waitForScreen("engine-problem"));
    EXPECT_TRUE(showsText(content(), "The local engine stopped unexpectedly (exit 9)."));
}

TEST_F(ScreenTest, ANewProgressTextUpdatesTheStartingScreenInPlace)
{
    onboard(AppMode::local);
    model->engine.state.set(EngineManager::Starting { "Looking for a running Vantrel engine…" });
    showRootView();
    // The mark sits on the widget itself, so finding it again later proves that the screen was
    // updated and not rebuilt.
    mark(content());

    model->engine.state.set(EngineManager::Starting { "Starting the local engine…" });
    ASSERT_TRUE(waitFor([&] { return showsText(content(), "Starting the local engine…"); }));
    EXPECT_TRUE(isMarked(content()));
    EXPECT_FALSE(showsText(content(), "Looking for a running Vantrel engine…"));
}

TEST_F(ScreenTest, TheWebViewIsReplacedOnlyWhenTheWebIdentityChanges)
{
    onboard(AppMode::local);
    model->engine.state.set(EngineManager::Ready { readyInfo(41787, "aaaaaa-first") });
    showRootView();
    mark(content());

    // The same port and token prefix: the same identity, so the same web view.
    model->engine.state.set(EngineManager::Ready { readyInfo(41787, "aaaaaa-second") });
    // A change of health is no reason for a new web view either; a reload would throw away what
    // the user has open in the page.
    model->engine.healthy.set(false);
    // There is no event to wait for when nothing should happen, so the main loop gets 50 ms in
    // which a wrong rebuild would show.
    runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(isMarked(content()));

    model->incrementWebGeneration();
    ASSERT_TRUE(waitFor([&] { return !isMarked(content()); }));
    EXPECT_EQ(screenName(), "web-container");
    mark(content());

    // The token is the first one again, so compared with the start just the port differs, 41787
    // against 41788. That alone has to replace the view.
    model->engine.state.set(EngineManager::Ready { readyInfo(41788, "aaaaaa-first") });
    ASSERT_TRUE(waitFor([&] { return !isMarked(content()); }));
    EXPECT_EQ(screenName(), "web-container");
}

TEST_F(ScreenTest, ChangesThatComeTogetherAreDecidedOnce)
{
    onboard(AppMode::local);
    model->engine.state.set(EngineManager::Ready { readyInfo() });
    int built = 0;
    auto environment = RootView::defaultEnvironment();
    // A copy taken before the member is replaced. The counting function below calls it; calling
    // the member instead would call itself without end.
    auto makeWebContainer = environment.makeWebContainer;
    environment.makeWebContainer = [&](AppModel& model, std::filesystem::path const& webRoot) {
        ++built;
        return makeWebContainer(model, webRoot);
    };
    // Made here directly, so that it gets the environment with the counter.
    root = RootView::create(*model, environment);
    presentWindowForTest();
    ASSERT_EQ(built, 1);

    // Leaving local mode stops the engine and counts a generation, and another generation follows
    // before the main loop turns: one new web view, not three screens.
    model->setMode(AppMode::cloud);
    model->incrementWebGeneration();
    runMainLoopFor(std::chrono::milliseconds(50));

    // One view from the start and one for both changes together. The 2 in the expected identity is
    // the generation: one step from leaving local mode, one from the explicit call.
    EXPECT_EQ(built, 2);
    EXPECT_EQ(screenName(), "web-container");
    EXPECT_EQ(view().shownContent(), RootContent(WebAppContent { *webRoot(), "cloud|2|-" }));
}

TEST_F(ScreenTest, AnotherFailureMakesANewProblemScreen)
{
    onboard(AppMode::local);
    model->engine.state.set(EngineManager::Failed { "first", {}, "" });
    showRootView();
    // Both failures give the same screen name, so the mark is what tells the two screens apart.
    // Unlike a new progress text, a new failure is not updated in place.
    mark(content());
    model->engine.state.set(EngineManager::Failed { "second", {}, "" });
    ASSERT_TRUE(waitFor([&] { return !isMarked(content()); }));
    EXPECT_TRUE(showsText(content(), "second"));
}

TEST_F(ScreenTest, TheWindowGetsTheMinimumSizeAndTheBackground)
{
    onboard(AppMode::local);
    model->engine.state.set(EngineManager::Stopped {});
    showRootView();

    int width = 0;
    int height = 0;
    gtk_widget_get_size_request(root, &width, &height);
    EXPECT_EQ(width, 880);
    EXPECT_EQ(height, 560);
    gtk_window_set_default_size(window(), 300, 200);
    // Lets the shrinking take effect before the size is read. The request is for 300, but the root
    // stops at its minimum of 880, so the wait is for a width under 1000.
    waitFor([&] { return gtk_widget_get_width(root) < 1000; });
    EXPECT_GE(gtk_widget_get_width(root), 880);
    EXPECT_GE(gtk_widget_get_height(root), 560);
    EXPECT_TRUE(gtk_widget_has_css_class(root, "vantrel-fill-background"));
}

// Settings damaged twice, between two launches: each launch keeps its own copy and says so once, on
// the first screen it shows.
TEST_F(ScreenTest, DamagedSettingsAreKeptAsideAndTheNextScreenSaysSoOnce)
{
    auto& preferences = Preferences::shared();
    auto file = preferences.file();
    std::vector<std::filesystem::path> copies;
    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE(launch);
        // The JSON breaks off inside a word, so the file cannot be parsed. The mode before the
        // break is not rescued: the defaults apply as a whole.
        writeFile(file, "{\"mode\": \"cloud\", \"onboarded\": tr");
        // Reading the damaged file comes before the new model, which takes its values from these
        // preferences.
        preferences.reload();
        // A new launch: the old screens go before the model they show.
        if (root)
            g_object_unref(g_object_ref_sink(root));
        model = std::make_unique<AppModel>();
        EXPECT_FALSE(model->onboarded.get()) << "the defaults apply";
        makeRootView();
        ASSERT_EQ(screenName(), "onboarding");

        auto notices = findAll(root, [](GtkWidget* widget) { return std::string(gtk_widget_get_name(widget)) == "preferences-notice"; });
        ASSERT_EQ(notices.size(), 1u);
        // The number grows with each copy, ".bad.1" after the first launch and ".bad.2" after the
        // second, so the later one does not overwrite the earlier.
        auto copy = file.string() + ".bad." + std::to_string(launch);
        copies.push_back(copy);
        std::string said = "Your settings could not be read and were reset. The unreadable file was kept as " + copy + ".";
        ASSERT_TRUE(findLabel(notices.front(), said));
        // The alert role makes a screen reader announce the notice without the user moving to it.
        EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(findLabel(notices.front(), said))), GTK_ACCESSIBLE_ROLE_ALERT);

        // The next screen of the same launch says nothing more.
        onboard(AppMode::local);
        view().decideNow();
        ASSERT_EQ(screenName(), "engine-problem");
        EXPECT_TRUE(findAll(root, [](GtkWidget* widget) { return std::string(gtk_widget_get_name(widget)) == "preferences-notice"; }).empty());
    }
    // Compared after both launches, so this also shows that the second one left the first copy as
    // it was.
    for (auto const& copy : copies)
        EXPECT_EQ(readFile(copy), "{\"mode\": \"cloud\", \"onboarded\": tr");
    // The root was never put into a window, so its reference is still floating: sinking takes that
    // reference over and the unref then destroys the widget. The pointer is cleared because it
    // would refer to freed memory.
    g_object_unref(g_object_ref_sink(root));
    root = nullptr;
}

// A preferences file the app cannot read (here a FIFO, which would also block a plain open): the
// first screen says so, once, and the file stays as it is until the user changes a setting.
TEST_F(ScreenTest, UnreadableSettingsAreLeftAloneUntilTheUserChangesOne)
{
    auto& preferences = Preferences::shared();
    auto file = preferences.file();
    std::filesystem::create_directories(file.parent_path());
    // mkfifo fails if the name is taken, so an existing file goes first; removing one that is not
    // there is no error.
    std::filesystem::remove(file);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    preferences.reload();
    model = std::make_unique<AppModel>();
    showRootView();
    ASSERT_EQ(screenName(), "onboarding");

    auto notices = findAll(root, [](GtkWidget* widget) { return std::string(gtk_widget_get_name(widget)) == "preferences-notice"; });
    ASSERT_EQ(notices.size(), 1u);
    std::string said = "Your settings could not be read (" + file.string() + " is not a regular file), so this run uses the "
                       "defaults. The file is left as it is until you change a setting; then it is kept aside first.";
    EXPECT_TRUE(findLabel(notices.front(), said));
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(notices.front()); }));
    EXPECT_TRUE(saveSnapshot(root, screenArtifactsDirectory() / "onboarding-unreadable-settings.png"));
    EXPECT_TRUE(std::filesystem::is_fifo(file)) << "showing the app wrote nothing";

    // The first change of a setting, and so the first write. The FIFO has to be moved to ".bad.1"
    // before a regular file takes its name.
    model->zoomIn();
    auto copy = file.string() + ".bad.1";
    EXPECT_TRUE(std::filesystem::is_fifo(copy)) << "kept aside before the change was written";
    // A separate Preferences object reads the file afresh, so the 1.1, one zoom step up from the
    // default, is known to be on disk and not just in memory.
    EXPECT_EQ(Preferences(file).number(PreferenceKey::webZoom), 1.1);
    std::filesystem::remove(copy);
    std::filesystem::remove(file);
    // The shared preferences outlive this test; reading again after the files are gone keeps the
    // changed zoom out of later tests.
    preferences.reload();
}

} // namespace
} // namespace vantrel::testing
