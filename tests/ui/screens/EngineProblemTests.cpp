/*
 * Tests the screen shown when the local engine is stopped or has failed: its texts, its buttons
 * and the foldable details with the tried places and the log. The tests put an engine state into
 * the model, show the root view, click controls and look at the widgets, the model or the stored
 * preferences. Texts and animations follow a change with a delay, so most checks wait first. Two
 * tests about opening the log run their real body in a child process with a bus of its own.
 */
#include "ui/ScreenFixture.h"

#include "core/platform/Preferences.h"
#include "support/FileManagerPeer.h"

#include <gio/gio.h>

#include <cmath>

namespace vantrel::testing {
namespace {

class EngineProblemTest : public ScreenTest {
protected:
    // The state is set before the view is built, so the problem screen is the first one shown and
    // no change of screen has to be waited for.
    void showFailure(std::vector<std::string> tried, std::string logTail)
    {
        onboard(AppMode::local);
        model->engine.state.set(EngineManager::Failed { "The local engine exited during start-up.", std::move(tried), std::move(logTail) });
        showRootView();
        ASSERT_EQ(screenName(), "engine-problem");
    }

    GtkWidget* details() { return findButton(content(), "Details"); }
    // Null when there is no revealer or more than one, so a test can also use it to check that the
    // screen has no foldable part.
    GtkRevealer* revealer()
    {
        auto found = findAll(content(), [](GtkWidget* widget) { return GTK_IS_REVEALER(widget); });
        return found.size() == 1 ? GTK_REVEALER(found.front()) : nullptr;
    }
    // Waits for child_revealed, which turns true once the unfolding animation has ended;
    // reveal_child would already be true at its start. The revealer is looked up anew at each
    // poll.
    bool detailsOpen()
    {
        return waitFor([&] { return gtk_revealer_get_child_revealed(revealer()); });
    }
};

TEST_F(EngineProblemTest, AStoppedEngineOffersToStartItWithoutDetails)
{
    // No engine state is set here: the one the model starts with is what shows as stopped.
    onboard(AppMode::local);
    showRootView();
    EXPECT_TRUE(showsText(content(), "The local engine is stopped"));
    EXPECT_TRUE(showsText(content(), "Start it to use Vantrel Studio on this computer, or switch to Cloud."));
    ASSERT_TRUE(findButton(content(), "Start engine"));
    EXPECT_TRUE(findButton(content(), "Use Cloud"));
    EXPECT_TRUE(findButton(content(), "Engine Settings…"));
    EXPECT_FALSE(details());
    EXPECT_FALSE(revealer());
    EXPECT_EQ(gtk_window_get_default_widget(window()), findButton(content(), "Start engine"));
}

TEST_F(EngineProblemTest, DetailsAreOfferedOnlyWhenThereIsSomethingToShow)
{
    struct Case {
        std::vector<std::string> tried;
        std::string logTail;
        bool details;
    };
    // Either a tried place or a log tail is enough for the button; with both empty it is absent.
    // The last row's tail merely says that there is no log yet, and still counts as something to
    // show.
    Case const cases[] = {
        { {}, "", false },
        { { "/opt/vantrel/vantrel-studio-api" }, "", true },
        { {}, "one log line", true },
        { { "a", "b" }, "(no log yet at /x/vantrel-studio-api.log)", true },
    };
    onboard(AppMode::local);
    showRootView();
    for (auto const& test : cases) {
        // Made from the row so that each message differs, such as "failed with 0 tried and log ''"
        // and then "failed with 1 tried and log ''". Waiting for the text therefore proves that
        // the screen shows this row and not the one before.
        std::string message = "failed with " + std::to_string(test.tried.size()) + " tried and log '" + test.logTail + "'";
        SCOPED_TRACE(message);
        model->engine.state.set(EngineManager::Failed { message, test.tried, test.logTail });
        ASSERT_TRUE(waitFor([&] { return showsText(content(), message); }));
        EXPECT_TRUE(showsText(content(), "The local engine isn't available"));
        EXPECT_EQ(details() != nullptr, test.details);
        EXPECT_TRUE(findButton(content(), "Retry"));
    }
}

TEST_F(EngineProblemTest, TheDetailsUnfoldWithWhatWasTriedTheLogPathAndTheLogTail)
{
    showFailure({ "/opt/first/vantrel-studio-api", "/opt/second/vantrel-studio-api" }, "line one\nline two");
    std::string logLine = "Log: " + engine::logFilePath().string();
    ASSERT_TRUE(details());
    EXPECT_FALSE(showsText(content(), "Tried"));
    EXPECT_FALSE(showsText(content(), logLine));

    click(details());
    ASSERT_TRUE(detailsOpen());
    EXPECT_TRUE(showsText(content(), "Tried"));
    EXPECT_TRUE(showsText(content(), "/opt/first/vantrel-studio-api"));
    EXPECT_TRUE(showsText(content(), "/opt/second/vantrel-studio-api"));
    // The path is shown whether or not the log exists yet.
    EXPECT_FALSE(std::filesystem::exists(engine::logFilePath()));
    EXPECT_TRUE(showsText(content(), logLine));
    GtkWidget* tail = findLabel(content(), "line one\nline two");
    ASSERT_TRUE(tail);
    EXPECT_TRUE(isShown(tail));
    EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(tail)));
    EXPECT_TRUE(gtk_widget_get_ancestor(tail, GTK_TYPE_SCROLLED_WINDOW));
    EXPECT_TRUE(findButton(content(), "Show Log in File Manager"));
    EXPECT_EQ(gtk_revealer_get_transition_duration(revealer()), 120u);
    auto chevrons = findAll(content(), [](GtkWidget* widget) { return gtk_widget_has_css_class(widget, "vantrel-chevron"); });
    ASSERT_EQ(chevrons.size(), 1u);
    EXPECT_TRUE(gtk_widget_has_css_class(chevrons.front(), "open"));

    click(details());
    // While the folding animation runs, the child still counts as revealed, so the texts are
    // checked after its end.
    ASSERT_TRUE(waitFor([&] { return !gtk_revealer_get_child_revealed(revealer()); }));
    EXPECT_FALSE(showsText(content(), "Tried"));
    EXPECT_FALSE(gtk_widget_has_css_class(chevrons.front(), "open"));
}

TEST_F(EngineProblemTest, WithoutTriedPlacesTheDetailsShowTheLogAlone)
{
    showFailure({}, "(no log yet at /nowhere/vantrel-studio-api.log)");
    click(details());
    ASSERT_TRUE(detailsOpen());
    EXPECT_FALSE(findLabel(content(), "Tried"));
    EXPECT_TRUE(showsText(content(), "(no log yet at /nowhere/vantrel-studio-api.log)"));
}

// The newest lines of the log are the ones that tell what went wrong: the log opens at its end,
// and stays where the person scrolls it.
TEST_F(EngineProblemTest, TheLogOpensAtItsEnd)
{
    // Sixty lines make the log more than two pages high, so that its start and its end cannot both
    // be in view. The last line has no newline, which would add an empty line at the bottom.
    std::string log;
    for (int line = 1; line <= 60; ++line)
        log += "log line " + std::to_string(line) + (line < 60 ? "\n" : "");
    showFailure({}, log);
    click(details());
    ASSERT_TRUE(detailsOpen());
    GtkWidget* scroller = findControl(content(), "Engine log");
    ASSERT_TRUE(scroller);
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    // An adjustment's greatest value is its upper bound less the page size. With an upper bound of
    // 1200 and a page of 200 that is 1000, and the tolerance accepts 999.5 and above.
    auto atEnd = [&] { return gtk_adjustment_get_value(scroll) >= gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll) - 0.5; };
    // The size has to be there before the position means anything: with an upper bound no larger
    // than the page, a value of 0 would already pass atEnd.
    ASSERT_TRUE(waitFor([&] { return gtk_adjustment_get_upper(scroll) > gtk_adjustment_get_page_size(scroll) * 2; }));
    EXPECT_TRUE(waitFor(atEnd)) << gtk_adjustment_get_value(scroll) << " of " << gtk_adjustment_get_upper(scroll);
    EXPECT_GT(gtk_adjustment_get_value(scroll), 0);
    // And that is what shows: the first line is above the area, the last at its bottom.
    GtkWidget* text = findLabel(content(), log);
    ASSERT_TRUE(text);
    // The bounds are relative to the scroller, so a text scrolled upwards has a negative y. A text
    // 1200 high in a scroller 200 high should be at -1000: -1000 + 1200 - 200 is 0, so its bottom
    // meets the scroller's.
    auto shownAt = [&] {
        graphene_rect_t bounds;
        EXPECT_TRUE(gtk_widget_compute_bounds(text, scroller, &bounds));
        return bounds;
    };
    EXPECT_TRUE(waitFor([&] {
        auto bounds = shownAt();
        return bounds.origin.y < -100 && std::abs(bounds.origin.y + bounds.size.height - gtk_widget_get_height(scroller)) < 2;
    })) << shownAt().origin.y << " + " << shownAt().size.height << " in " << gtk_widget_get_height(scroller);

    gtk_adjustment_set_value(scroll, 0);
    // A new window size brings a new layout, the moment at which a log that follows its end would
    // jump back down.
    gtk_window_set_default_size(window(), 1000, 700);
    // A fixed time, because the check is that nothing moves and there is no event to wait for.
    runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(gtk_adjustment_get_value(scroll), 0) << "scrolled up by the person, it stays";
}

TEST_F(EngineProblemTest, ANewProblemScreenStartsWithTheDetailsFolded)
{
    showFailure({ "/a" }, "log");
    click(details());
    ASSERT_TRUE(detailsOpen());
    // The tried places and the log stay the same and the message alone differs, so folding cannot
    // depend on the details having changed.
    model->engine.state.set(EngineManager::Failed { "another failure", { "/a" }, "log" });
    ASSERT_TRUE(waitFor([&] { return showsText(content(), "another failure"); }));
    // Reads the target of the animation: the new screen must start folded, not be on its way
    // there.
    EXPECT_FALSE(gtk_revealer_get_reveal_child(revealer()));
    EXPECT_FALSE(showsText(content(), "Tried"));
}

TEST_F(EngineProblemTest, RetryStartsTheEngineAndTheStartingScreenFollows)
{
    showFailure({ "/a" }, "log");
    click(findButton(content(), "Retry"));
    // Read without a wait, unlike the screen below, so the state has to be Starting by the time
    // the click returns.
    EXPECT_TRUE(std::holds_alternative<EngineManager::Starting>(model->engine.state.get()));
    ASSERT_TRUE(waitForScreen("engine-starting"));
}

TEST_F(EngineProblemTest, StartEngineOnAStoppedEngineLeadsToStarting)
{
    onboard(AppMode::local);
    showRootView();
    click(findButton(content(), "Start engine"));
    ASSERT_TRUE(waitForScreen("engine-starting"));
}

TEST_F(EngineProblemTest, UseCloudSwitchesToTheCloudWorkspace)
{
    showFailure({}, "");
    click(findButton(content(), "Use Cloud"));
    EXPECT_EQ(model->mode.get(), AppMode::cloud);
    // The choice has to reach the stored preferences as well as the model.
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::mode), "cloud");
    ASSERT_TRUE(waitForScreen("web-container"));
}

TEST_F(EngineProblemTest, EngineSettingsOpensTheSettings)
{
    showFailure({}, "");
    click(findButton(content(), "Engine Settings…"));
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(screenName(), "engine-problem");
}

TEST_F(EngineProblemTest, ShowLogInFileManagerAsksTheFileManagerOnTheSessionBus)
{
    // The string is the suite and name of the test below and has to change with them. The child's
    // output is added to the message when it fails.
    auto outcome = runOnABareBus("EngineProblemTest.ChildShowsTheLogThroughTheFileManager");
    EXPECT_TRUE(outcome.passed) << outcome.output;
}

TEST_F(EngineProblemTest, ChildShowsTheLogThroughTheFileManager)
{
    // Keeps the body out of an ordinary run, where the session bus would not be the bare one.
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    FileManagerPeer fileManager(bus);
    ASSERT_TRUE(waitFor([&] { return fileManager.owned; }));

    showFailure({ "/a" }, "log");
    click(details());
    click(findButton(content(), "Show Log in File Manager"));
    ASSERT_TRUE(waitFor([&] { return !fileManager.shown.empty(); }));
    g_autofree char* uri = g_filename_to_uri(engine::logFilePath().c_str(), nullptr, nullptr);
    EXPECT_EQ(fileManager.shown, (std::vector<std::string> { std::string("ShowItems ") + uri }));
}

TEST_F(EngineProblemTest, WithoutAFileManagerTheNearestFolderOpens)
{
    auto outcome = runOnABareBus("EngineProblemTest.ChildOpensTheNearestFolder");
    EXPECT_TRUE(outcome.passed) << outcome.output;
}

TEST_F(EngineProblemTest, ChildOpensTheNearestFolder)
{
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    // The desktop's handler for folders, in this test's own data and configuration folders.
    auto opened = testRoot() / "opened.txt";
    // This variable and XDG_CONFIG_HOME below must be set, since a path cannot be made from a null
    // pointer.
    auto dataHome = std::filesystem::path(std::getenv("XDG_DATA_HOME"));
    // Appends each argument on a line of its own, so one opened folder leaves exactly its path and
    // a newline.
    writeScript(testRoot() / "open-folder", "printf '%s\\n' \"$@\" >> '" + opened.string() + "'");
    writeFile(dataHome / "applications" / "vantrel-test-folders.desktop",
        "[Desktop Entry]\nType=Application\nName=Folders\nExec=" + (testRoot() / "open-folder").string()
            + " %u\nMimeType=inode/directory;\n");
    writeFile(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list",
        "[Default Applications]\ninode/directory=vantrel-test-folders.desktop\n");

    // The log folder does not exist yet; the data folder that would hold it does.
    std::filesystem::create_directories(engine::dataDirectory());
    // If the log's own folder existed, it would be the nearest one and the expected path below
    // would be wrong.
    ASSERT_FALSE(std::filesystem::exists(engine::logFilePath().parent_path()));
    showFailure({ "/a" }, "log");
    click(details());
    click(findButton(content(), "Show Log in File Manager"));
    // The shell creates the file for the redirection before printf writes to it, so existence
    // alone could catch it empty.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(opened) && !readFile(opened).empty(); }));
    // The launcher hands a local file's address to the handler as its path.
    EXPECT_EQ(readFile(opened), engine::dataDirectory().string() + "\n");
}

} // namespace
} // namespace vantrel::testing
