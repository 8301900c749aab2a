/*
 * Measures whether keyboard focus is visible on the controls of the onboarding and problem
 * screens, in both appearances. For each case the test brings up the screen, draws the page
 * without focus, gives the control the focus and draws it again. It then compares pixels of the
 * two images along a line outwards from each side of the control. The WCAG contrast formula
 * decides whether the change is strong enough, and the control's box must stay where it was.
 */
#include "ui/ScreenFixture.h"

#include "theme/Rendering.h"

#include <cmath>
#include <string>
#include <vector>

namespace vantrel::testing {
namespace {

// The focus ring of every control of the screens, measured on images of the screen drawn before
// and after the control takes the keyboard focus, in light and dark.

double luminance(Pixel pixel)
{
    // Turns an sRGB channel from 0 to 255 into linear light before weighting. The three weights
    // add up to 1, so black gives 0 and white gives 1.
    auto channel = [](int value) {
        double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(pixel.r) + 0.7152 * channel(pixel.g) + 0.0722 * channel(pixel.b);
}

double contrast(Pixel one, Pixel other)
{
    // The order of the two colours does not matter. Equal colours give 1, and black on white gives
    // 1.05 / 0.05 = 21, the highest value.
    double a = luminance(one);
    double b = luminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

enum class Screen { onboarding, onboardingCloud, problem };

struct RingCase {
    Screen screen;
    char const* control; // its name for assistive technology
};

char const* shotName(Screen screen)
{
    // The name becomes part of the image names and of the trace, so a new screen needs its own
    // case here to be told apart.
    switch (screen) {
    case Screen::onboarding: return "onboarding";
    case Screen::onboardingCloud: return "onboarding-cloud";
    case Screen::problem: return "problem";
    }
    return "";
}

// One side of a control, with the step that leads away from it. Image rows count downwards, so the
// top side has dy -1.
struct Side {
    char const* name;
    int dx;
    int dy;
};

constexpr Side sides[] = { { "left", -1, 0 }, { "right", 1, 0 }, { "top", 0, -1 }, { "bottom", 0, 1 } };

class FocusRing : public ScreenTest {
protected:
    // Each screen anew in the one root view.
    void show(Screen screen)
    {
        // Sets the model for the wanted screen whatever was shown before, because the second
        // appearance starts over with onboarding after the problem screen.
        if (screen == Screen::problem) {
            onboard(AppMode::local);
            model->engine.state.set(EngineManager::Failed { "The local engine exited during start-up.",
                { "/usr/local/bin/vantrel-studio-api" }, "line one\nline two" });
        } else {
            model->onboarded.set(false);
        }
        if (!root)
            showRootView();
        view().decideNow();
        // "Sign in" can take the focus only once a token has been entered.
        if (screen == Screen::onboardingCloud) {
            click(findButton(content(), "Cloud"));
            type(findField(content(), "Access token"), "secret-token");
        }
        // The log area and its button lie inside the details. Waiting for the end of the unfolding
        // keeps the animation out of the measurements.
        if (screen == Screen::problem) {
            click(findButton(content(), "Details"));
            auto revealers = findAll(content(), [](GtkWidget* widget) { return GTK_IS_REVEALER(widget); });
            ASSERT_EQ(revealers.size(), 1u);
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
        // Starts empty for each appearance, and an empty optional differs from any screen, so the
        // first case always calls show. Neighbouring cases of one screen then reuse it.
        std::optional<Screen> shown;
        for (auto const& item : cases) {
            std::string name = std::string("focus-") + shotName(item.screen) + "-" + item.control + "-" + appearanceName(appearance);
            SCOPED_TRACE(name);
            if (shown != item.screen) {
                show(item.screen);
                shown = item.screen;
            }
            GtkWidget* focusable = control(item.control);
            ASSERT_TRUE(focusable);
            // The log area's ring goes round the whole framed area, not the scroller inside it.
            GtkWidget* ringed = GTK_IS_SCROLLED_WINDOW(focusable) ? gtk_widget_get_parent(focusable) : focusable;
            // A text field passes the focus to the text widget inside it, while the ring is
            // measured on the field as a whole.
            GtkWidget* takesFocus = GTK_IS_EDITABLE(focusable) && gtk_editable_get_delegate(GTK_EDITABLE(focusable))
                ? GTK_WIDGET(gtk_editable_get_delegate(GTK_EDITABLE(focusable)))
                : focusable;
            GtkWidget* page = content();

            // Removes the focus left by the previous case, so that the resting image has no ring
            // on it.
            gtk_window_set_focus(window(), nullptr);
            settle();
            auto before = borderBox(ringed, page);
            auto resting = render(page, name + "-resting");
            // As after a key press: the window shows the focus for a while after each one.
            gtk_window_set_focus_visible(window(), TRUE);
            ASSERT_TRUE(gtk_widget_grab_focus(takesFocus));
            settle();
            auto after = borderBox(ringed, page);
            auto focused = render(page, name);

            EXPECT_EQ(after.origin.x, before.origin.x);
            EXPECT_EQ(after.origin.y, before.origin.y);
            EXPECT_EQ(after.size.width, before.size.width);
            EXPECT_EQ(after.size.height, before.size.height);

            // From the middle of each side outwards: the pixel that focus changed most is the ring
            // (or the outline that turns accent); it must stand out from what was there before and
            // from what lies on either side of it now.
            for (auto const& side : sides) {
                SCOPED_TRACE(side.name);
                // The start is the outermost pixel in the middle of the side. For a box at x 100
                // that is 80 wide, that is 100 on the left, 179 on the right and 140 for top and
                // bottom.
                int edgeX = int(side.dx < 0 ? before.origin.x : side.dx > 0 ? before.origin.x + before.size.width - 1
                                                                            : before.origin.x + before.size.width / 2);
                int edgeY = int(side.dy < 0 ? before.origin.y : side.dy > 0 ? before.origin.y + before.size.height - 1
                                                                            : before.origin.y + before.size.height / 2);
                auto at = [&](Rendering const& image, int step) { return image.at(edgeX + side.dx * step, edgeY + side.dy * step); };
                int ring = 0;
                double change = 0;
                // Step 0 is the edge pixel and step 6 lies six pixels outside. On a tie the
                // innermost pixel wins. If focus changed nothing, each ratio is 1, so the result
                // is 1 at step 0 and the first check fails.
                for (int step = 0; step <= 6; ++step) {
                    double ratio = contrast(at(focused, step), at(resting, step));
                    if (ratio > change) {
                        change = ratio;
                        ring = step;
                    }
                }
                EXPECT_GE(change, 3.0) << "ring " << describe(at(focused, ring)) << " was " << describe(at(resting, ring));
                // Two pixels away has to be off the ring again. An even ring on steps 2 and 3 is
                // found at 2 and compared with 0 and 4; one that also covered 4 would be compared
                // with itself and fail.
                EXPECT_GE(contrast(at(focused, ring), at(focused, ring - 2)), 3.0)
                    << "ring " << describe(at(focused, ring)) << " inside it " << describe(at(focused, ring - 2));
                EXPECT_GE(contrast(at(focused, ring), at(focused, ring + 2)), 3.0)
                    << "ring " << describe(at(focused, ring)) << " outside it " << describe(at(focused, ring + 2));
            }
        }
    }
}

} // namespace
} // namespace vantrel::testing
