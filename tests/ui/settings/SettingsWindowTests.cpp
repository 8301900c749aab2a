/*
 * Checks the settings window as a whole: panes fit their tabs, keys close the window, and Return
 * in a field acts as its button. Real key presses reach the widget that has the focus, so the
 * window needs the keyboard and the field the focus before a key is pressed. The results are
 * awaited in the model, the keyring or the window's visibility. Tests that open several windows
 * destroy and forget each one, leaving the teardown nothing to destroy twice.
 */
#include "ui/settings/SettingsFixture.h"

#include "ui/RealKeyboard.h"
#include "ui/theme/Fonts.h"

namespace vantrel::testing {
namespace {

class SettingsWindowTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // A fatal failure in `SetUp()` keeps the test body from running, so no test goes on
        // without a keyboard.
        ASSERT_TRUE(keyboard) << "no X display";
    }

    // Fills the field with the keyboard in it, then presses Return.
    void enter(GtkWidget* field, char const* text)
    {
        ASSERT_TRUE(field);
        // Return goes to the focused widget; setting the text alone would not move the focus
        // there.
        gtk_widget_grab_focus(field);
        gtk_editable_set_text(GTK_EDITABLE(field), text);
        keyboard.press("Return");
    }

    RealKeyboard keyboard;
};

// The vertical adjustment of the nearest scrolled window around the pane, or null when there is
// none.
GtkAdjustment* verticalScroll(GtkWidget* pane)
{
    GtkWidget* scroller = gtk_widget_get_ancestor(pane, GTK_TYPE_SCROLLED_WINDOW);
    return scroller ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)) : nullptr;
}

// A pane's hints are never cut: each tab is as tall as its pane as it wraps at the window's width,
// with the web app's fonts, whatever the pane shows; only a pane taller than the screen allows
// (the test's screen is 1080 px tall) scrolls.
TEST_F(SettingsWindowTest, EveryPaneFitsWithoutScrolling)
{
    // Comes before any window is made, because the fonts' widths decide how the hints wrap and so
    // how tall a pane is.
    registerBundledFonts(BundleInfo::resourcesDirectory() / "web");
    // A made-up ready engine: it fills the pane's rows without a process behind it.
    EngineManager::Info info;
    info.port = 41787;
    info.token = "token";
    info.pid = 4242;
    info.version = "0.1.0";
    struct Case {
        SettingsPane pane;
        EngineManager::State engine;
    };
    Case const cases[] = {
        { SettingsPane::general, EngineManager::Stopped {} },
        { SettingsPane::engine, EngineManager::Stopped {} },
        { SettingsPane::engine, EngineManager::Ready { info } },
        { SettingsPane::ai, EngineManager::Stopped {} },
        { SettingsPane::about, EngineManager::Stopped {} },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(std::string(settingsTabs[std::size_t(test.pane)].name) + (std::holds_alternative<EngineManager::Ready>(test.engine) ? " ready" : ""));
        model->engine.state.set(test.engine);
        showPane(test.pane);
        // Gives the layout time to settle before its height is read.
        runMainLoopFor(std::chrono::milliseconds(300));
        GtkAdjustment* scroll = verticalScroll(paneWidget(test.pane));
        ASSERT_TRUE(scroll);
        // The page size is the visible height and the upper value the whole height. A pane 700 px
        // tall needs at least 699.5 visible; one 1,200 px tall needs only 919.5, from 1080 less
        // 160, and may scroll. The half pixel allows for rounding.
        EXPECT_GE(gtk_adjustment_get_page_size(scroll), std::min(gtk_adjustment_get_upper(scroll), 1080.0 - 160) - 0.5)
            << "the pane is " << gtk_adjustment_get_upper(scroll) << " px tall in " << gtk_adjustment_get_page_size(scroll);
        destroyWindow(window());
        forgetWindow();
    }
    // The teardown stops this engine, so it must not find the made-up ready state, whichever case
    // came last.
    model->engine.state.set(EngineManager::Stopped {});
}

TEST_F(SettingsWindowTest, EscapeAndControlWCloseIt)
{
    for (auto keys : { std::vector<char const*> { "Escape" }, std::vector<char const*> { "Control_L", "w" } }) {
        SCOPED_TRACE(keys.back());
        showPane(SettingsPane::general);
        keyboard.focus(window());
        ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window())));
        if (keys.size() == 1)
            keyboard.press({ keys[0] });
        else
            keyboard.press({ keys[0], keys[1] });
        // Closing shows as the window no longer being visible; the object is then destroyed here,
        // since the next round makes its own.
        EXPECT_TRUE(waitFor([&] { return !gtk_widget_get_visible(GTK_WIDGET(window())); }));
        destroyWindow(window());
        forgetWindow();
    }
}

// Return in a field does what the button beside it does.
TEST_F(SettingsWindowTest, ReturnInTheAddressFieldAppliesIt)
{
    model->mode.set(AppMode::local);
    GtkWidget* pane = showPane(SettingsPane::general);
    keyboard.focus(window());
    GtkWidget* field = findField(pane, "Workspace address");
    enter(field, "https://team.example.com");
    EXPECT_TRUE(waitFor([&] { return model->cloudBase.get() == "https://team.example.com"; })) << model->cloudBase.get();

    // A refused address must leave the one applied just before in place.
    enter(field, "http://team.example.com");
    EXPECT_TRUE(waitFor([&] { return showsText(pane, "Use an https:// address."); }));
    EXPECT_EQ(model->cloudBase.get(), "https://team.example.com");
}

TEST_F(SettingsWindowTest, ReturnInTheTokenAndKeyFieldsSavesThem)
{
    GtkWidget* general = showPane(SettingsPane::general);
    keyboard.focus(window());
    enter(findField(general, "Access token"), "typed-token");
    // The save ends some time after the key press, so the keyring is read until the token appears.
    EXPECT_TRUE(waitFor([&] { return SecretStore::read(SecretItem::cloudToken()) == std::optional<std::string>("typed-token"); }));

    chooseTab(SettingsPane::ai);
    GtkWidget* ai = paneWidget(SettingsPane::ai);
    GtkWidget* key = findField(ai, "Anthropic");
    ASSERT_TRUE(key);
    // Does by hand what `enter()` does, because a wait has to come between the typing and Return.
    gtk_widget_grab_focus(key);
    gtk_editable_set_text(GTK_EDITABLE(key), "sk-typed");
    // The pane looks up the stored keys first.
    ASSERT_TRUE(waitFor([&] { return gtk_widget_is_sensitive(findButton(ai, "Save Anthropic Key")); }));
    // The focus sits on the text widget inside the field, not on the field itself, and must still
    // be there after the wait, or Return would go elsewhere.
    ASSERT_TRUE(gtk_widget_has_focus(GTK_WIDGET(gtk_editable_get_delegate(GTK_EDITABLE(key)))));
    keyboard.press("Return");
    EXPECT_TRUE(waitFor([&] {
        return SecretStore::read(SecretItem::apiKey(LLMProvider::anthropic)) == std::optional<std::string>("sk-typed");
    }));
}

} // namespace
} // namespace vantrel::testing
