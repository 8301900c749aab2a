#include "ui/ScreenFixture.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::testing {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Keys pressed the way a person presses them: through the X server (or under Wayland the
// compositor), into the window that has the input focus, and from there through the toolkit's own
// key handling.
class KeyboardTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        if (onWayland())
            return;
        m_display.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(m_display) << "no X display";
    }

    void show()
    {
        showRootView();
        if (onWayland()) {
            // The compositor gives the new window the keyboard.
            waitFor([&] { return gtk_widget_get_mapped(content()) && gtk_window_is_active(window()); });
            settle();
            return;
        }
        // Without a window manager nobody gives the new window the input focus.
        auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window())));
        waitFor([&] { return gtk_widget_get_mapped(content()); });
        XSetInputFocus(m_display.get(), xid, RevertToParent, CurrentTime);
        XSync(m_display.get(), False);
        waitFor([&] { return gtk_window_is_active(window()); });
        settle();
    }

    void press(char const* keyName)
    {
        if (onWayland()) {
            KeySym keysym = XStringToKeysym(keyName);
            ASSERT_NE(keysym, static_cast<KeySym>(NoSymbol)) << keyName;
            CompositorInput::get().press({}, static_cast<std::uint32_t>(keysym));
            settle();
            return;
        }
        KeyCode key = XKeysymToKeycode(m_display.get(), XStringToKeysym(keyName));
        ASSERT_NE(key, 0) << keyName;
        XTestFakeKeyEvent(m_display.get(), key, True, CurrentTime);
        XTestFakeKeyEvent(m_display.get(), key, False, CurrentTime);
        XSync(m_display.get(), False);
        settle();
    }

    // Lets the key events arrive and be handled.
    static void settle() { runMainLoopFor(std::chrono::milliseconds(120)); }

    GtkWidget* control(std::string const& name) { return findControl(content(), name); }

    // The name of the control that holds the focus (a field's text counts as the field), or ""
    // when nothing on the screen has it.
    std::string focusedName(std::vector<std::string> const& candidates)
    {
        GtkWidget* focus = gtk_window_get_focus(window());
        if (!focus)
            return "";
        for (auto const& name : candidates) {
            GtkWidget* widget = control(name);
            if (widget && (focus == widget || gtk_widget_is_ancestor(focus, widget)))
                return name;
        }
        return std::string("(unnamed ") + G_OBJECT_TYPE_NAME(focus) + ")";
    }

    // The stops that Tab visits from the screen's first focus, once round and back to the start.
    std::vector<std::string> tabRound(std::vector<std::string> const& candidates)
    {
        std::vector<std::string> stops { focusedName(candidates) };
        for (std::size_t step = 0; step < std::max<std::size_t>(candidates.size(), 1); ++step) {
            press("Tab");
            stops.push_back(focusedName(candidates));
        }
        return stops;
    }

    void showFailure(bool withDetails)
    {
        onboard(AppMode::local);
        if (withDetails) {
            model->engine.state.set(EngineManager::Failed { "The local engine exited during start-up.",
                { "/opt/vantrel/bin/vantrel-studio-api", "/usr/local/bin/vantrel-studio-api" },
                "line one\nline two\nline three" });
        } else {
            model->engine.state.set(EngineManager::Failed { "The engine program was not found.", {}, "" });
        }
        show();
    }

private:
    std::unique_ptr<Display, DisplayCloser> m_display;
};

TEST_F(KeyboardTest, OnboardingStartsOnTheChosenCardAndReturnStartsOnThisComputer)
{
    show();
    std::vector<std::string> const controls { "Local", "Start on this computer" };
    EXPECT_EQ(tabRound(controls), (std::vector<std::string> { "Local", "Start on this computer", "Local" }));

    // Return on the card goes on with the main button, as on any field of the screen.
    press("Return");
    EXPECT_TRUE(waitFor([&] { return model->onboarded.get(); }));
    EXPECT_EQ(model->mode.get(), AppMode::local);
}

TEST_F(KeyboardTest, TheArrowKeysMoveTheChoiceAndTheCloudFormIsTabbedInOrder)
{
    model->setCloudBase("http://example.com");
    show();
    press("Down");
    std::vector<std::string> const controls { "Local", "Cloud", "Workspace address", "Access token", "Sign in" };
    EXPECT_EQ(focusedName(controls), "Cloud");
    EXPECT_TRUE(showsText(content(), "Sign in"));
    // "Sign in" waits for a token before it is a stop.
    EXPECT_EQ(tabRound({ "Cloud", "Workspace address", "Access token" }),
        (std::vector<std::string> { "Cloud", "Workspace address", "Access token", "Cloud" }));

    press("Tab");
    press("Tab");
    ASSERT_EQ(focusedName(controls), "Access token");
    for (char const* key : { "a", "b", "c" })
        press(key);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(control("Access token"))), "abc");
    EXPECT_EQ(tabRound({ "Access token", "Sign in", "Cloud", "Workspace address" }),
        (std::vector<std::string> { "Access token", "Sign in", "Cloud", "Workspace address", "Access token" }));
    // The main button shows its press for a moment before it acts.
    press("Return");
    EXPECT_TRUE(waitFor([&] { return showsText(content(), "Use an https:// address."); }));
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(findLabel(content(), "Use an https:// address."))),
        GTK_ACCESSIBLE_ROLE_ALERT);
    EXPECT_FALSE(model->onboarded.get());

    // Space on the chosen card takes it again, which clears the error; an arrow goes back to Local.
    press("Tab");
    press("Tab");
    ASSERT_EQ(focusedName(controls), "Cloud");
    press("space");
    EXPECT_FALSE(showsText(content(), "Use an https:// address."));
    press("Up");
    EXPECT_EQ(focusedName(controls), "Local");
    EXPECT_FALSE(isShown(control("Workspace address")));
    EXPECT_TRUE(showsText(content(), "Start on this computer"));
}

TEST_F(KeyboardTest, TheProblemScreenStopsOnlyAtItsControlsAndTheLogIsOneStop)
{
    showFailure(true);
    std::vector<std::string> const folded { "Retry", "Use Cloud", "Engine Settings…", "Details" };
    EXPECT_EQ(tabRound(folded), (std::vector<std::string> { "Retry", "Use Cloud", "Engine Settings…", "Details", "Retry" }));

    for (int step = 0; step < 3; ++step)
        press("Tab");
    ASSERT_EQ(focusedName(folded), "Details");
    press("space");
    EXPECT_TRUE(waitFor([&] { return isShown(control("Show Log in File Manager")); }));
    std::vector<std::string> const unfolded { "Details", "Engine log", "Show Log in File Manager", "Retry", "Use Cloud",
        "Engine Settings…" };
    EXPECT_EQ(tabRound(unfolded), (std::vector<std::string> {
                                      "Details", "Engine log", "Show Log in File Manager", "Retry", "Use Cloud", "Engine Settings…", "Details" }));

    // Nothing selected its text on the way: no label took the focus.
    for (GtkWidget* label : findAll(content(), [](GtkWidget* widget) { return GTK_IS_LABEL(widget); })) {
        int start = 0;
        int end = 0;
        EXPECT_FALSE(gtk_label_get_selection_bounds(GTK_LABEL(label), &start, &end)) << gtk_label_get_text(GTK_LABEL(label));
    }
}

struct ScreenStops {
    char const* name;
    EngineManager::State state;
    char const* screen;
    std::vector<std::string> controls;
    std::vector<std::string> stops; // from the first focus, once round
};

class EveryOtherScreen : public KeyboardTest, public ::testing::WithParamInterface<ScreenStops> {};

TEST_P(EveryOtherScreen, StartsOnItsFirstControlOrOnNothing)
{
    onboard(AppMode::local);
    model->engine.state.set(GetParam().state);
    show();
    ASSERT_EQ(screenName(), GetParam().screen);
    EXPECT_EQ(tabRound(GetParam().controls), GetParam().stops);
}

INSTANTIATE_TEST_SUITE_P(Screens, EveryOtherScreen, ::testing::Values(
    ScreenStops { "Stopped", EngineManager::Stopped {}, "engine-problem", { "Start engine", "Use Cloud", "Engine Settings…" },
        { "Start engine", "Use Cloud", "Engine Settings…", "Start engine" } },
    ScreenStops { "FailedWithoutDetails", EngineManager::Failed { "The engine program was not found.", {}, "" }, "engine-problem",
        { "Retry", "Use Cloud", "Engine Settings…" }, { "Retry", "Use Cloud", "Engine Settings…", "Retry" } },
    ScreenStops { "Starting", EngineManager::Starting { "Starting the engine…" }, "engine-starting", {}, { "", "" } }),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
} // namespace vantrel::testing
