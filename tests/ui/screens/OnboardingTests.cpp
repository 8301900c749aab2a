/*
 * Drives the first-run screen as a user would: it clicks the cards, types into the cloud fields,
 * presses the main button, and checks the widgets, the model and the stored preferences. The
 * fixture opens the screen with a known workspace address already in the model, so a test can tell
 * the stored address from a typed one. The helpers look their widgets up afresh on each call,
 * because the main button changes its label with the chosen card and one test has the whole screen
 * built again.
 */
#include "ui/ScreenFixture.h"

#include "core/platform/Preferences.h"
#include "ui/ModeGlyph.h"
#include "ui/OnboardingView.h"

namespace vantrel::testing {
namespace {

class OnboardingTest : public ScreenTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since the model is used right after it. The address is set
        // before the root view exists, so the form is built with it.
        ScreenTest::SetUp();
        model->setCloudBase("https://team.example.com");
        showRootView();
        ASSERT_EQ(screenName(), "onboarding");
    }

    GtkWidget* card(char const* name) { return findButton(content(), name); }
    GtkWidget* addressField() { return findField(content(), "Workspace address"); }
    GtkWidget* tokenField() { return findField(content(), "Access token"); }
    // The button is known by either of its two labels, "Sign in" for Cloud and "Start on this
    // computer" for Local. The result is null if neither is on the screen.
    GtkWidget* mainButton()
    {
        GtkWidget* button = findButton(content(), "Sign in");
        return button ? button : findButton(content(), "Start on this computer");
    }
    bool selected(GtkWidget* card)
    {
        // The GTK check returns null when the state matches and an allocated description when it
        // does not. A card counts as selected if both the accessible state and the style class say
        // so.
        g_autofree char* mismatch = gtk_test_accessible_check_state(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_STATE_CHECKED, GTK_ACCESSIBLE_TRISTATE_TRUE);
        return mismatch == nullptr && gtk_widget_has_css_class(card, "selected");
    }
};

// A computer for Local and a cloud for Cloud, from the icon theme (a theme without them gets drawn
// ones), in the card's glyph colour.
TEST_F(OnboardingTest, TheCardsShowAComputerAndACloud)
{
    for (auto [mode, name] : { std::pair { AppMode::local, "computer-symbolic" }, std::pair { AppMode::cloud, "weather-overcast-symbolic" } }) {
        auto images = findAll(card(std::string(title(mode)).c_str()), [](GtkWidget* widget) { return GTK_IS_IMAGE(widget); });
        ASSERT_EQ(images.size(), 1u);
        EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(images.front())), name);
    }

    // A theme without either: the glyphs are drawn, and draw something in the tile's colour.
    auto themes = makeTemporaryDirectory("icons");
    writeFile(themes / "Bare" / "index.theme", "[Icon Theme]\nName=Bare\nDirectories=\n");
    // This icon theme belongs to the display and is shared by the whole process, so its search
    // path and name are kept here and put back at the end of the test.
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    g_auto(GStrv) searchPath = gtk_icon_theme_get_search_path(theme);
    g_autofree char* themeName = gtk_icon_theme_get_theme_name(theme);
    char const* barePath[] = { themes.c_str(), nullptr };
    gtk_icon_theme_set_search_path(theme, barePath);
    gtk_icon_theme_set_theme_name(theme, "Bare");
    // Makes sure the bare theme really lacks the icon. Otherwise the cards could go on using
    // images and the drawn glyphs would not be tried.
    for (AppMode mode : allAppModes)
        EXPECT_FALSE(gtk_icon_theme_has_icon(theme, modeGlyphNames(mode)[0]));
    // Leaving onboarding and coming back builds new cards, which look for their icons in the bare
    // theme. The decision between the two changes is needed: set to true and back to false in one
    // go, the model would end where it began and the old cards would stay.
    model->onboarded.set(true);
    view().decideNow();
    model->onboarded.set(false);
    view().decideNow();
    ASSERT_EQ(screenName(), "onboarding");
    for (AppMode mode : allAppModes) {
        GtkWidget* button = card(std::string(title(mode)).c_str());
        EXPECT_TRUE(findAll(button, [](GtkWidget* widget) { return GTK_IS_IMAGE(widget); }).empty());
        auto drawn = findAll(button, [](GtkWidget* widget) { return gtk_widget_has_css_class(widget, "vantrel-drawn-glyph"); });
        ASSERT_EQ(drawn.size(), 1u);
        // The width is 0 until the new screen has been laid out. The short run of the main loop
        // after it lets the layout settle before the size is compared with 16.
        ASSERT_TRUE(waitFor([&] { return gtk_widget_get_width(drawn.front()) > 0; }));
        runMainLoopFor(std::chrono::milliseconds(100));
        EXPECT_EQ(gtk_widget_get_width(drawn.front()), 16);
        ASSERT_TRUE(saveSnapshot(button, screenArtifactsDirectory() / ("onboarding-drawn-" + std::string(rawValue(mode)) + ".png")));
    }
    gtk_icon_theme_set_search_path(theme, searchPath);
    gtk_icon_theme_set_theme_name(theme, themeName);
}

TEST_F(OnboardingTest, StartsWithLocalChosenAndTheCloudFieldsHidden)
{
    EXPECT_TRUE(showsText(content(), "Welcome to Vantrel Studio"));
    EXPECT_TRUE(showsText(content(), "Choose where your workspace lives. You can switch later in the Mode menu or Settings."));
    EXPECT_TRUE(showsText(content(), "Runs on this computer. The built-in engine connects to your databases, and answers come "
                                     "from your Claude, Codex or Gemini CLI login (or an API key)."));
    EXPECT_TRUE(showsText(content(), "Your team's workspace on the Vantrel cloud. Sign in with your workspace address and an "
                                     "access token."));
    ASSERT_TRUE(card("Local"));
    ASSERT_TRUE(card("Cloud"));
    EXPECT_TRUE(selected(card("Local")));
    EXPECT_FALSE(selected(card("Cloud")));
    EXPECT_FALSE(isShown(addressField()));
    EXPECT_FALSE(isShown(tokenField()));
    EXPECT_EQ(buttonText(mainButton()), "Start on this computer");
    EXPECT_TRUE(gtk_widget_is_sensitive(mainButton()));
    // As the window's default widget the main button also answers to Enter, which
    // EnterInAFieldSignsIn relies on.
    EXPECT_EQ(gtk_window_get_default_widget(window()), mainButton());
}

TEST_F(OnboardingTest, TheCloudChoiceShowsTheFieldsWithTheStoredAddress)
{
    click(card("Cloud"));
    EXPECT_TRUE(selected(card("Cloud")));
    EXPECT_FALSE(selected(card("Local")));
    EXPECT_TRUE(isShown(addressField()));
    EXPECT_TRUE(isShown(tokenField()));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(addressField())), "https://team.example.com");
    // The two addresses have different sources: the text is the one stored in the model, the
    // placeholder the built-in one that shows when the field is empty.
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(addressField())), builtInCloudBase);
    EXPECT_TRUE(GTK_IS_PASSWORD_ENTRY(tokenField()));
    EXPECT_TRUE(showsText(content(), "Workspace address"));
    EXPECT_TRUE(showsText(content(), "Access token"));
    EXPECT_TRUE(showsText(content(), "Stored in your login keyring. Browser sign-in is coming."));
    EXPECT_EQ(buttonText(mainButton()), "Sign in");
}

TEST_F(OnboardingTest, TheMainButtonNeedsBothCloudFieldsAsTyped)
{
    struct Case {
        AppMode choice;
        char const* address;
        char const* token;
        char const* label;
        bool enabled;
    };
    Case const cases[] = {
        { AppMode::cloud, "https://team.example.com", "", "Sign in", false },
        { AppMode::cloud, "", "secret", "Sign in", false },
        { AppMode::cloud, "", "", "Sign in", false },
        { AppMode::cloud, "https://team.example.com", "secret", "Sign in", true },
        // Only spaces still count as typed: the check is made on the text before trimming.
        { AppMode::cloud, "https://team.example.com", "   ", "Sign in", true },
        { AppMode::cloud, " ", "x", "Sign in", true },
        { AppMode::local, "", "", "Start on this computer", true },
        { AppMode::local, "https://team.example.com", "", "Start on this computer", true },
    };
    // One form serves the rows in turn, so each row sets the card and both fields; whatever it
    // left out would carry over from the row before. The two Local rows have an empty token and
    // still expect an enabled button, as the fields count for Cloud alone.
    for (auto const& test : cases) {
        SCOPED_TRACE(std::string(test.label) + " / '" + test.address + "' / '" + test.token + "'");
        click(card(test.choice == AppMode::cloud ? "Cloud" : "Local"));
        type(addressField(), test.address);
        type(tokenField(), test.token);
        ASSERT_TRUE(mainButton());
        EXPECT_EQ(buttonText(mainButton()), test.label);
        EXPECT_EQ(gtk_widget_is_sensitive(mainButton()), test.enabled);
    }
}

TEST_F(OnboardingTest, AnAddressThatIsNotHttpsOrOnThisComputerIsRefused)
{
    char const* const refused[] = {
        "http://team.example.com",
        "team.example.com",
        "cloud.vantrel.app/workspace",
        "ftp://team.example.com",
        "HTTPS://team.example.com",
        "http://localhost.example.com",
        "http://127.0.0.2:8080",
        "https://",
        "not a url",
    };
    click(card("Cloud"));
    type(tokenField(), "secret");
    for (char const* address : refused) {
        SCOPED_TRACE(address);
        type(addressField(), address);
        click(mainButton());
        EXPECT_TRUE(showsText(content(), "Use an https:// address."));
        GtkWidget* error = findLabel(content(), "Use an https:// address.");
        ASSERT_TRUE(error);
        EXPECT_TRUE(gtk_widget_has_css_class(error, "vantrel-color-danger"));
    }
    // A refused address leaves no trace: onboarding is not finished, the stored address is still
    // the one from SetUp, and no mode has been written to the preferences.
    EXPECT_FALSE(model->onboarded.get());
    EXPECT_EQ(model->cloudBase.get(), "https://team.example.com");
    EXPECT_FALSE(Preferences::shared().string(PreferenceKey::mode));
    EXPECT_EQ(screenName(), "onboarding");
}

TEST_F(OnboardingTest, ChoosingACardClearsTheError)
{
    click(card("Cloud"));
    type(addressField(), "http://team.example.com");
    type(tokenField(), "secret");
    click(mainButton());
    ASSERT_TRUE(showsText(content(), "Use an https:// address."));

    click(card("Local"));
    EXPECT_FALSE(showsText(content(), "Use an https:// address."));
    click(card("Cloud"));
    EXPECT_FALSE(showsText(content(), "Use an https:// address."));
    // What was typed stays while the screen is shown.
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(addressField())), "http://team.example.com");

    // The address kept in the field is still a refused one, so pressing again brings the error
    // back for the next step.
    click(mainButton());
    ASSERT_TRUE(showsText(content(), "Use an https:// address."));
    // Cloud is already the chosen card here. Clicking it again must clear the error too, so the
    // clearing cannot hang on a change of choice.
    click(card("Cloud"));
    EXPECT_FALSE(showsText(content(), "Use an https:// address."));
}

TEST_F(OnboardingTest, AtTheMinimumSizeTheCloudFormKeepsItsButtonInViewAndShowsThatThePageScrolls)
{
    gtk_window_set_default_size(window(), 880, 560);
    // The resize takes effect while the main loop runs. The checks below are about this exact
    // size, so they wait for the root to have it.
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_width(root) == 880 && gtk_widget_get_height(root) == 560; }));
    click(card("Cloud"));
    GtkWidget* page = content();
    // The button's bounds are taken relative to the scrolled window, so they tell what is visible
    // and not where the button lies in the form. In a page 560 high, a button 40 high at y 530
    // would end at 570 and count as out of view.
    auto inView = [&] {
        graphene_rect_t bounds;
        return gtk_widget_compute_bounds(mainButton(), page, &bounds) && bounds.origin.y >= 0
            && bounds.origin.y + bounds.size.height <= gtk_widget_get_height(page);
    };
    EXPECT_TRUE(waitFor(inView)) << "Sign in is below the fold";
    // A second look after a pause: the button has to stay in view, not just pass through it while
    // the page scrolls.
    runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(inView());
    // The form is taller than the window: a scroll bar in sight says so.
    GtkWidget* scrollBar = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(page));
    EXPECT_TRUE(gtk_widget_get_mapped(scrollBar));
    // Overlay scroll bars fade out when the pointer rests; with them off the bar keeps its place
    // and stays visible.
    EXPECT_FALSE(gtk_scrolled_window_get_overlay_scrolling(GTK_SCROLLED_WINDOW(page)));
    EXPECT_TRUE(saveSnapshot(root, screenArtifactsDirectory() / "onboarding-cloud-minimum-size.png"));
}

TEST_F(OnboardingTest, StartingOnThisComputerFinishesOnboardingAndStartsTheEngine)
{
    // Local is chosen when the screen opens, so the main button starts the engine without a click
    // on a card.
    click(mainButton());
    EXPECT_TRUE(model->onboarded.get());
    EXPECT_EQ(model->mode.get(), AppMode::local);
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::mode), "local");
    ASSERT_TRUE(waitForScreen("engine-starting"));
    // The engine may already have moved from looking to starting by the time the screen is found,
    // so either text will do.
    EXPECT_TRUE(showsText(content(), "Looking for a running Vantrel engine…")
        || showsText(content(), "Starting the local engine…"));
}

TEST_F(OnboardingTest, EnterInAFieldSignsIn)
{
    click(card("Cloud"));
    // An address that is refused makes the result easy to see: the error appears if Enter reached
    // the sign-in step, and onboarding does not go further.
    type(addressField(), "ftp://team.example.com");
    type(tokenField(), "secret");
    gtk_widget_grab_focus(tokenField());
    // Enter in the field activates the window's default widget, the main button, which shows
    // its press for a moment before it acts.
    g_signal_emit_by_name(gtk_widget_get_first_child(tokenField()), "activate");
    EXPECT_TRUE(waitFor([&] { return showsText(content(), "Use an https:// address."); }));
}

} // namespace
} // namespace vantrel::testing
