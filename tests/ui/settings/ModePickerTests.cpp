/*
 * Checks the Local/Cloud picker with real key presses and by measuring its focus ring. The first
 * test follows one state through three places, since an arrow key must move the model's mode, the
 * checked radio and the keyboard focus together. The second opens a new window for each pairing of
 * appearance and mode, and looks at the chosen button.
 */
#include "ui/settings/SettingsFixture.h"

#include "theme/Rendering.h"
#include "ui/RealKeyboard.h"

namespace vantrel::testing {
namespace {

// The General pane's Local/Cloud pair: one radio group with one Tab stop, the chosen mode, whose
// arrows move the choice; its focus ring stands out as the other controls' do.
class ModePicker : public SettingsTest {
protected:
    GtkWidget* segment(GtkWidget* pane, char const* name) { return findControl(pane, name); }

    // GTK returns a text only when the state differs, so null means a match.
    static bool checked(GtkWidget* widget, bool value)
    {
        g_autofree char* mismatch = gtk_test_accessible_check_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_CHECKED, value);
        return mismatch == nullptr;
    }
};

TEST_F(ModePicker, IsOneRadioGroupWithOneStopAndArrowsMoveTheChoice)
{
    RealKeyboard keyboard;
    ASSERT_TRUE(keyboard);
    GtkWidget* pane = showPane(SettingsPane::general);
    GtkWidget* local = segment(pane, "Local");
    GtkWidget* cloud = findAll(pane, [](GtkWidget* widget) { return GTK_IS_BUTTON(widget) && hasAccessibleLabel(widget, "Cloud"); }).front();
    ASSERT_TRUE(local);
    // Both buttons must share this parent, because the radio group role sits on it and not on the
    // buttons.
    GtkWidget* group = gtk_widget_get_parent(local);
    EXPECT_EQ(gtk_widget_get_parent(cloud), group);
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(group)), GTK_ACCESSIBLE_ROLE_RADIO_GROUP);
    for (GtkWidget* button : { local, cloud })
        EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(button)), GTK_ACCESSIBLE_ROLE_RADIO);
    EXPECT_TRUE(checked(local, true));
    EXPECT_TRUE(checked(cloud, false));
    EXPECT_FALSE(gtk_widget_get_focusable(cloud)) << "one Tab stop: the chosen mode";

    // Real key presses go to the window that has the keyboard, so the window gets it before the
    // widget takes the focus inside it.
    keyboard.focus(window());
    gtk_widget_grab_focus(local);
    // Space on the chosen mode changes nothing.
    keyboard.press("space");
    EXPECT_EQ(model->mode.get(), AppMode::local);
    keyboard.press("Right");
    EXPECT_EQ(model->mode.get(), AppMode::cloud);
    // The mode is checked at once but the focus is awaited, as it may follow on a later turn of
    // the loop.
    EXPECT_TRUE(waitFor([&] { return gtk_widget_has_focus(cloud); })) << "the focus moves with the choice";
    EXPECT_TRUE(checked(cloud, true));
    EXPECT_TRUE(checked(local, false));
    // The Tab stop has moved as well: the mode that was left can no longer take the focus.
    EXPECT_FALSE(gtk_widget_get_focusable(local));
    keyboard.press("Left");
    EXPECT_EQ(model->mode.get(), AppMode::local);
    EXPECT_TRUE(waitFor([&] { return gtk_widget_has_focus(local); }));
}

TEST_F(ModePicker, ShowsAFocusRingOfAtLeastThreeToOne)
{
    for (auto appearance : { Appearance::light, Appearance::dark }) {
        setAppearance(appearance);
        for (AppMode mode : { AppMode::local, AppMode::cloud }) {
            std::string name = std::string("focus-settings-mode-") + std::string(rawValue(mode)) + "-" + appearanceName(appearance);
            SCOPED_TRACE(name);
            // Set before the window is made, so the pane opens with this mode already chosen.
            model->mode.set(mode);
            GtkWidget* pane = showPane(SettingsPane::general);
            GtkWidget* chosen = segment(pane, std::string(title(mode)).c_str());
            ASSERT_TRUE(chosen);
            expectFocusRing(window(), view, chosen, chosen, name);
            destroyWindow(window());
            // Without this, the teardown would destroy the last window a second time.
            forgetWindow();
        }
    }
}

} // namespace
} // namespace vantrel::testing
