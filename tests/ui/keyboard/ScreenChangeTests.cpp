/*
 * Checks which widget holds the keyboard focus after one screen gives way to another. The
 * table-driven test prepares the model, shows the window, alters the model and waits for new
 * content, then compares the screen and the focus with the row. A second test goes from onboarding
 * through a failed engine start to the web page, beginning with a real key press.
 */
#include "ui/keyboard/KeyboardFixture.h"

#include "ui/WebContainerContent.h"

#include <functional>

namespace vantrel::testing {
namespace {

class ScreenChangeTest : public KeyboardTest {
protected:
    GtkWidget* focus() { return gtk_window_get_focus(window()); }

    // gtk_widget_is_ancestor is false for a widget and itself, hence the separate comparison. A
    // null widget or a window without focus gives false.
    bool focusIsIn(GtkWidget* widget)
    {
        GtkWidget* focused = focus();
        return widget && focused && (focused == widget || gtk_widget_is_ancestor(focused, widget));
    }

    // Where the keyboard went: the web view, the named control of the screen, or "" for nothing.
    std::string focusedPlace(std::vector<std::string> const& controls)
    {
        // Asked before the names, because focusedName reports a focus outside its list as
        // "(unnamed …)", and the page is not a named control. For the same reason a control that a
        // row expects has to be in everyControl.
        if (GtkWidget* page = webViewOf(content()); page && focusIsIn(page))
            return "web view";
        return focusedName(controls);
    }
};

struct Change {
    char const* name;
    std::function<void(AppModel&)> before;
    char const* screenBefore;
    std::function<void(AppModel&)> change;
    char const* screenAfter;
    char const* focusAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(Change const& change, std::ostream* out)
{
    *out << change.name;
}

std::vector<std::string> const everyControl { "Retry", "Start engine", "Use Cloud", "Engine Settings…", "Local",
    "Start on this computer" };

class AfterAChange : public ScreenChangeTest, public ::testing::WithParamInterface<Change> { };

// Whatever replaces the screen takes the keyboard, so that the app's keys and the page's keys work
// without a click first.
TEST_P(AfterAChange, TheNewScreenTakesTheFocus)
{
    GetParam().before(*model);
    show();
    ASSERT_EQ(screenName(), GetParam().screenBefore);
    // The mark tells the old content widget from its successor: in ANewWebView the screen is
    // "web-container" both before and after, so waiting for a name would prove nothing.
    mark(content());
    GetParam().change(*model);
    ASSERT_TRUE(waitFor([&] { return !isMarked(content()); }));
    ASSERT_EQ(screenName(), GetParam().screenAfter);
    settle();
    EXPECT_EQ(focusedPlace(everyControl), GetParam().focusAfter);
}

void local(AppModel& model, EngineManager::State state)
{
    model.onboarded.set(true);
    model.mode.set(AppMode::local);
    model.engine.state.set(std::move(state));
}

// No tried places and no log tail, so the problem screen comes up without its Details button.
EngineManager::Failed failure()
{
    return { "The local engine exited during start-up.", {}, "" };
}

// The last argument makes a row's name part of the test name, so names must be unique and of
// letters and digits. Traced for EngineFailedUnderThePage: local mode with a ready engine shows
// "web-container", the failure replaces it with "engine-problem", and the focus must be on
// "Retry".
INSTANTIATE_TEST_SUITE_P(Changes, AfterAChange, ::testing::Values(
    Change { "EngineReadyAfterAFailure", [](AppModel& model) { local(model, failure()); }, "engine-problem",
        [](AppModel& model) { model.engine.state.set(EngineManager::Ready { readyInfo() }); }, "web-container", "web view" },
    Change { "EngineReadyAfterStarting", [](AppModel& model) { local(model, EngineManager::Starting { "Starting…" }); },
        "engine-starting", [](AppModel& model) { model.engine.state.set(EngineManager::Ready { readyInfo() }); },
        "web-container", "web view" },
    Change { "EngineFailedUnderThePage", [](AppModel& model) { local(model, EngineManager::Ready { readyInfo() }); },
        "web-container", [](AppModel& model) { model.engine.state.set(failure()); }, "engine-problem", "Retry" },
    Change { "EngineStoppedUnderThePage", [](AppModel& model) { local(model, EngineManager::Ready { readyInfo() }); },
        "web-container", [](AppModel& model) { model.engine.state.set(EngineManager::Stopped {}); }, "engine-problem",
        "Start engine" },
    Change { "ANewWebView", [](AppModel& model) { local(model, EngineManager::Ready { readyInfo() }); }, "web-container",
        [](AppModel& model) { model.incrementWebGeneration(); }, "web-container", "web view" },
    Change { "CloudToLocal", [](AppModel& model) {
                model.onboarded.set(true);
                model.mode.set(AppMode::cloud);
                model.cloudTokenKnown = true;
            },
        "web-container", [](AppModel& model) { local(model, EngineManager::Ready { readyInfo(41788) }); }, "web-container",
        "web view" },
    Change { "LocalToCloud", [](AppModel& model) { local(model, failure()); }, "engine-problem",
        [](AppModel& model) {
            // Set ahead of the mode, so that whatever reacts to the switch finds the token known.
            model.cloudTokenKnown = true;
            model.mode.set(AppMode::cloud);
        },
        "web-container", "web view" }),
    [](auto const& info) { return std::string(info.param.name); });

// Onboarding's main button by the keyboard: the screens that follow keep the keyboard, up to the
// page.
TEST_F(ScreenChangeTest, ReturnOnOnboardingLeavesTheKeyboardWithWhatFollows)
{
    // An engine that fails at once, so that its own start leads to the problem screen and nothing
    // of it comes after the test's own change below.
    auto failing = makeTemporaryDirectory("failing-engine") / "vantrel-studio-api";
    writeScript(failing, "exit 1");
    ScopedEnvironment engineProgram("VANTREL_STUDIO_API_PATH", failing.c_str());
    show();
    ASSERT_EQ(focusedName(everyControl), "Local");
    press("Return");
    // Any other screen ends this wait: the script exits at once, so the starting screen may be
    // gone too soon to be waited for by name.
    ASSERT_TRUE(waitFor([&] { return screenName() != "onboarding"; }));
    ASSERT_TRUE(waitForScreen("engine-problem"));
    settle();
    EXPECT_EQ(focusedName(everyControl), "Retry");
    model->engine.state.set(EngineManager::Ready { readyInfo() });
    ASSERT_TRUE(waitForScreen("web-container"));
    settle();
    EXPECT_EQ(focusedPlace(everyControl), "web view");
}

} // namespace
} // namespace vantrel::testing
