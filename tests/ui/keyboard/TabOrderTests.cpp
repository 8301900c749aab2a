#include "ui/keyboard/KeyboardFixture.h"

namespace vantrel::testing {
namespace {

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
