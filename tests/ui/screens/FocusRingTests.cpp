/*
 * Puts each listed control on screen, then hands it to expectFocusRing together with the widget
 * that carries the ring and the widget that takes the keyboard focus. The table drives the test:
 * show() brings up a screen when the row's screen differs from the last one, and control() finds
 * the widget by its accessible name. One root view is kept for the whole run, so rows of the same
 * screen stand together in the table.
 */
#include "ui/ScreenFixture.h"

#include "theme/Rendering.h"

#include <string>
#include <vector>

namespace vantrel::testing {
namespace {

// The focus ring of every control of the screens, measured on images of the screen drawn before
// and after the control takes the keyboard focus, in light and dark.

enum class Screen { onboarding, onboardingCloud, problem };

struct RingCase {
    Screen screen;
    char const* control; // its name for assistive technology
};

char const* shotName(Screen screen)
{
    switch (screen) {
    case Screen::onboarding: return "onboarding";
    case Screen::onboardingCloud: return "onboarding-cloud";
    case Screen::problem: return "problem";
    }
    return "";
}

class FocusRing : public ScreenTest {
protected:
    // Each screen anew in the one root view.
    void show(Screen screen)
    {
        if (screen == Screen::problem) {
            onboard(AppMode::local);
            // The failure carries a tried path and a log text, so that the Details part has
            // something to show, the log area among it.
            model->engine.state.set(EngineManager::Failed { "The local engine exited during start-up.",
                { "/usr/local/bin/vantrel-studio-api" }, "line one\nline two" });
        } else {
            model->onboarded.set(false);
        }
        if (!root)
            showRootView();
        // Decides at once rather than on a later turn of the main loop, so the lookups below
        // search the new screen.
        view().decideNow();
        if (screen == Screen::onboardingCloud) {
            click(findButton(content(), "Cloud"));
            // Sign in stays insensitive while the token is empty, and an insensitive button cannot
            // take the focus.
            type(findField(content(), "Access token"), "secret-token");
        }
        if (screen == Screen::problem) {
            click(findButton(content(), "Details"));
            auto revealers = findAll(content(), [](GtkWidget* widget) { return GTK_IS_REVEALER(widget); });
            ASSERT_EQ(revealers.size(), 1u);
            // child-revealed turns true when the animation has ended. Measured earlier, the moving
            // layout would differ between the images.
            ASSERT_TRUE(waitFor([&] { return gtk_revealer_get_child_revealed(GTK_REVEALER(revealers.front())); }));
        }
    }
    GtkWidget* control(std::string const& name) { return findControl(content(), name); }
};

TEST_F(FocusRing, EveryControlShowsARingOfAtLeastThreeToOneWithoutMovingTheLayout)
{
    std::vector<RingCase> const cases {
        { Screen::onboarding, "Local" },
        { Screen::onboarding, "Start on this computer" },
        { Screen::onboardingCloud, "Cloud" },
        { Screen::onboardingCloud, "Workspace address" },
        { Screen::onboardingCloud, "Access token" },
        { Screen::onboardingCloud, "Sign in" },
        { Screen::problem, "Retry" },
        { Screen::problem, "Use Cloud" },
        { Screen::problem, "Engine Settings…" },
        { Screen::problem, "Details" },
        { Screen::problem, "Engine log" },
        { Screen::problem, "Show Log in File Manager" },
    };
    for (auto appearance : { Appearance::light, Appearance::dark }) {
        setAppearance(appearance);
        std::optional<Screen> shown;
        for (auto const& item : cases) {
            std::string name = std::string("focus-") + shotName(item.screen) + "-" + item.control + "-" + appearanceName(appearance);
            SCOPED_TRACE(name);
            // An empty optional differs from each screen, so the first row of each appearance
            // calls show() again.
            if (shown != item.screen) {
                show(item.screen);
                shown = item.screen;
            }
            GtkWidget* focusable = control(item.control);
            ASSERT_TRUE(focusable);
            // The log area's ring goes round the whole framed area, not the scroller inside it.
            GtkWidget* ringed = GTK_IS_SCROLLED_WINDOW(focusable) ? gtk_widget_get_parent(focusable) : focusable;
            // An entry hands its editing to an inner text widget, which gets the focus while the
            // ring belongs to the outer field.
            GtkWidget* takesFocus = GTK_IS_EDITABLE(focusable) && gtk_editable_get_delegate(GTK_EDITABLE(focusable))
                ? GTK_WIDGET(gtk_editable_get_delegate(GTK_EDITABLE(focusable)))
                : focusable;
            expectFocusRing(window(), content(), ringed, takesFocus, name);
        }
    }
}

} // namespace
} // namespace vantrel::testing
