/*
 * Drives the general pane, where the workspace address, the access token and the Local/Cloud mode
 * are set, and checks each action in the widgets, the model, the preferences and the keyring.
 * `webGeneration` is the shared measure of reloads: tests note it before an action and expect one
 * more in cloud mode and no change in local mode or after a refusal. Keyring work ends later than
 * the click that begins it, so `waitForKeyring()` must come between the click and the checks of
 * its result. Two cases need a session bus of their own: a parent test launches a child test by
 * name, and the child skips itself in an ordinary run.
 */
#include "ui/settings/SettingsFixture.h"

#include "ui/settings/GeneralSettings.h"

namespace vantrel::testing {
namespace {

// Starts each test with a known stored address, which the address tests compare with and fall back
// to.
class GeneralSettingsTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // Comes after the base `SetUp()`, which creates the model.
        model->setCloudBase("https://stored.example.com");
    }

    GtkWidget* show()
    {
        pane = showPane(SettingsPane::general);
        // The pane looks for a stored token when it is made; until that ends, the placeholder and
        // the Sign Out button are not settled.
        waitForKeyring();
        return pane;
    }

    GeneralSettings& general() { return *GeneralSettings::from(pane); }
    // A fatal assertion needs a function that returns void, so `show()` calls this instead of
    // asserting itself. On a timeout it marks the test failed and returns to its caller, which
    // goes on.
    void waitForKeyring() { ASSERT_TRUE(waitFor([&] { return !general().keyringBusy(); })); }
    GtkWidget* address() { return findField(pane, "Workspace address"); }
    GtkWidget* token() { return findField(pane, "Access token"); }
    GtkWidget* button(char const* name) { return findButton(pane, name); }

    GtkWidget* pane = nullptr;
};

TEST_F(GeneralSettingsTest, ApplyStoresAnAcceptedAddressAndReloadsOnlyInCloudMode)
{
    struct Case {
        AppMode mode;
        char const* typed;
        std::optional<std::string> stored; // nothing: refused
    };
    // Spaces and tabs around an address are trimmed. Plain http is accepted for localhost but
    // refused for team.example.com, the scheme in capitals is refused, and so is an empty field.
    Case const cases[] = {
        { AppMode::local, "  https://team.example.com \t", "https://team.example.com" },
        { AppMode::cloud, "  https://team.example.com \t", "https://team.example.com" },
        { AppMode::local, "http://localhost:8080", "http://localhost:8080" },
        { AppMode::cloud, "ws://127.0.0.1:9000/w", "ws://127.0.0.1:9000/w" },
        { AppMode::cloud, "HTTPS://team.example.com", std::nullopt },
        { AppMode::local, "http://team.example.com", std::nullopt },
        { AppMode::cloud, "", std::nullopt },
    };
    show();
    for (auto const& test : cases) {
        SCOPED_TRACE(test.typed);
        model->mode.set(test.mode);
        // An accepted case replaces the stored address, so each case puts it back first.
        model->setCloudBase("https://stored.example.com");
        // Read after the mode and address are set, so that only what Apply does is counted.
        auto generation = model->webGeneration.get();
        type(address(), test.typed);
        click(button("Apply"));
        if (test.stored) {
            EXPECT_EQ(model->cloudBase.get(), *test.stored);
            EXPECT_EQ(Preferences::shared().string(PreferenceKey::cloudBase), *test.stored);
            // From a count of 5, an accepted address gives 6 in cloud mode and stays at 5 in local
            // mode.
            EXPECT_EQ(model->webGeneration.get(), generation + (test.mode == AppMode::cloud ? 1 : 0));
            EXPECT_FALSE(showsText(pane, "Use an https:// address."));
            // The field keeps what was typed, so an address typed with spaces still differs.
            EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(address())), test.typed);
            EXPECT_EQ(gtk_widget_get_sensitive(button("Apply")), std::string(test.typed) != *test.stored);
        } else {
            EXPECT_EQ(model->cloudBase.get(), "https://stored.example.com");
            EXPECT_EQ(model->webGeneration.get(), generation);
            EXPECT_TRUE(showsText(pane, "Use an https:// address."));
        }
    }
    // The last case was refused, so the stored address is still the one set before it, and typing
    // that leaves nothing to apply.
    type(address(), "https://stored.example.com");
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Apply")));
}

TEST_F(GeneralSettingsTest, SaveAndSignOutKeepTheTokenInTheKeyringAndReloadOnlyInCloudMode)
{
    show();
    EXPECT_EQ(placeholderOf(token()), "Paste a token");
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Save")));
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Sign Out")));
    // The first round ends signed out, so the second begins from the same state in the other mode.
    for (AppMode mode : { AppMode::local, AppMode::cloud }) {
        SCOPED_TRACE(std::string(title(mode)));
        model->mode.set(mode);
        int reload = mode == AppMode::cloud ? 1 : 0;
        auto generation = model->webGeneration.get();

        // The surrounding spaces and line break must not reach the keyring: "tok-123" is what is
        // read back.
        type(token(), "  tok-123\n");
        click(button("Save"));
        // Checked before the main loop runs again, while the save is still under way.
        EXPECT_FALSE(gtk_widget_get_sensitive(button("Save"))) << "waits for the keyring";
        waitForKeyring();
        EXPECT_EQ(SecretStore::read(SecretItem::cloudToken()), "tok-123");
        EXPECT_EQ(model->cloudToken, "tok-123") << "the reloaded page gets the new token";
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(token())), "");
        EXPECT_EQ(placeholderOf(token()), "Saved in the keyring");
        EXPECT_TRUE(gtk_widget_get_sensitive(button("Sign Out")));
        EXPECT_EQ(model->webGeneration.get(), generation + reload);

        click(button("Sign Out"));
        waitForKeyring();
        EXPECT_FALSE(SecretStore::exists(SecretItem::cloudToken()));
        EXPECT_EQ(model->cloudToken, std::nullopt);
        EXPECT_EQ(placeholderOf(token()), "Paste a token");
        EXPECT_FALSE(gtk_widget_get_sensitive(button("Sign Out")));
        // Saving and signing out reload once each: in cloud mode a count of 5 becomes 6 and then
        // 7, in local mode it stays 5.
        EXPECT_EQ(model->webGeneration.get(), generation + 2 * reload);
    }

    // A token of spaces is something typed: it is saved, empty.
    type(token(), "   ");
    click(button("Save"));
    waitForKeyring();
    EXPECT_TRUE(SecretStore::exists(SecretItem::cloudToken()));
    EXPECT_EQ(placeholderOf(token()), "Saved in the keyring");
}

TEST_F(GeneralSettingsTest, AStoredTokenIsFoundWhenThePaneIsMade)
{
    // `save` returns the failure, so an empty result means the token was stored. It has to be
    // there before `show()` makes the pane.
    ASSERT_FALSE(SecretStore::save("stored", SecretItem::cloudToken()));
    show();
    EXPECT_TRUE(general().hasToken());
    EXPECT_EQ(placeholderOf(token()), "Saved in the keyring");
    EXPECT_TRUE(gtk_widget_get_sensitive(button("Sign Out")));
}

TEST_F(GeneralSettingsTest, TheModePickerSwitchesTheAppAndShowingThePaneDropsAnUnappliedAddress)
{
    show();
    EXPECT_TRUE(showsText(pane, "Everything on this computer: the bundled engine connects to your databases, and your AI CLI login answers."));
    click(findButton(pane, "Cloud"));
    EXPECT_EQ(model->mode.get(), AppMode::cloud);
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::mode), "cloud");
    EXPECT_TRUE(showsText(pane, "Your Vantrel Studio workspace on the Vantrel cloud."));
    // The model switching back by itself shows in the picker.
    model->setMode(AppMode::local);
    // GTK returns null when the state matches and otherwise a text that describes the difference.
    g_autofree char* mismatch = gtk_test_accessible_check_state(GTK_ACCESSIBLE(findButton(pane, "Local")), GTK_ACCESSIBLE_STATE_CHECKED, TRUE);
    EXPECT_EQ(mismatch, nullptr) << mismatch;

    type(address(), "https://unapplied.example.com");
    chooseTab(SettingsPane::about);
    // The pane has to leave the view fully before it is chosen again; otherwise it might not be
    // shown anew, and the typed address would have no reason to go.
    ASSERT_TRUE(waitFor([&] { return !gtk_widget_get_mapped(pane); }));
    chooseTab(SettingsPane::general);
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(pane); }));
    // The field goes back to the model's address, while the placeholder is the built-in one,
    // whatever is stored.
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(address())), "https://stored.example.com");
    EXPECT_EQ(placeholderOf(address()), builtInCloudBase);
}

TEST_F(GeneralSettingsTest, AKeyringThatRefusesTheTokenShowsWhyAndKeepsIt)
{
    // The bus belongs to a whole process, so the case without a keyring runs in a child; its
    // output is printed if it fails.
    auto outcome = runOnABareBus("GeneralSettingsTest.ChildWithoutASecretService");
    EXPECT_TRUE(outcome.passed) << outcome.output;
}

TEST_F(GeneralSettingsTest, ChildWithoutASecretService)
{
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    model->mode.set(AppMode::cloud);
    show();
    auto generation = model->webGeneration.get();
    type(token(), "secret");
    click(button("Save"));
    waitForKeyring();
    // Hidden labels are collected too, so the pane must hold a single such label, and whether it
    // is shown is checked apart.
    auto errors = findAll(pane, [](GtkWidget* widget) {
        return GTK_IS_LABEL(widget) && std::string_view(gtk_label_get_text(GTK_LABEL(widget))).starts_with("Keyring: ");
    });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(isShown(errors.front()));
    EXPECT_TRUE(gtk_widget_has_css_class(errors.front(), "vantrel-color-danger"));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(token())), "secret");
    EXPECT_FALSE(general().hasToken());
    // Even in cloud mode a token that was not stored reloads nothing.
    EXPECT_EQ(model->webGeneration.get(), generation);
}

// A text field holds at most 65,535 characters, so a pasted key of any length reaches the app as at
// most that many.
TEST_F(GeneralSettingsTest, ATokenPastTheLimitIsRefusedWithTheReason)
{
    model->mode.set(AppMode::cloud);
    show();
    auto generation = model->webGeneration.get();
    // 50,000 is above the token limit of 16,384 but below what the field holds, so the text
    // arrives uncut and the message can give its true length.
    type(token(), std::string(50000, 't'));
    click(button("Save"));
    waitForKeyring();
    EXPECT_TRUE(showsText(pane, "This token is too long to keep: it has 50000 characters, and a token can have at most 16384."));
    EXPECT_FALSE(SecretStore::exists(SecretItem::cloudToken()));
    EXPECT_FALSE(general().hasToken());
    EXPECT_EQ(model->cloudToken, std::nullopt);
    EXPECT_EQ(model->webGeneration.get(), generation);
    EXPECT_EQ(std::string_view(gtk_editable_get_text(GTK_EDITABLE(token()))).size(), 50000u) << "what was typed stays";
}

TEST_F(GeneralSettingsTest, SigningOutOfALockedKeyringSaysSoAndKeepsTheToken)
{
    // Locking affects every user of the keyring on that bus, so the child gets one of its own.
    auto outcome = runOnAKeyringBus("GeneralSettingsTest.ChildSigningOutOfALockedKeyring");
    EXPECT_TRUE(outcome.passed) << outcome.output;
}

TEST_F(GeneralSettingsTest, ChildSigningOutOfALockedKeyring)
{
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    // Saved before the lock, so that there is a token which signing out cannot remove.
    ASSERT_EQ(SecretStore::save("tok-kept", SecretItem::cloudToken()), std::nullopt);
    lockTheLoginKeyring();
    model->mode.set(AppMode::cloud);
    // The model is given the token by hand, so the checks below can tell whether a failed sign-out
    // wrongly clears it.
    model->cloudToken = "tok-kept";
    model->cloudTokenKnown = true;
    show();
    ASSERT_TRUE(general().hasToken());
    auto generation = model->webGeneration.get();

    click(button("Sign Out"));
    waitForKeyring();
    auto errors = keyringErrors(pane);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(std::string_view(gtk_label_get_text(GTK_LABEL(errors.front()))).starts_with("Keyring: Your login keyring is locked."))
        << gtk_label_get_text(GTK_LABEL(errors.front()));
    // Looking for the token still works while the keyring is locked; it is the removal that is
    // refused.
    EXPECT_TRUE(SecretStore::exists(SecretItem::cloudToken()));
    EXPECT_TRUE(general().hasToken()) << "the pane does not say the token is gone";
    EXPECT_EQ(placeholderOf(token()), "Saved in the keyring");
    EXPECT_TRUE(gtk_widget_get_sensitive(button("Sign Out")));
    EXPECT_EQ(model->cloudToken, "tok-kept");
    EXPECT_EQ(model->webGeneration.get(), generation);

    for (auto [scheme, name] : { std::pair { ADW_COLOR_SCHEME_FORCE_LIGHT, "light" }, std::pair { ADW_COLOR_SCHEME_FORCE_DARK, "dark" } }) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
        runMainLoopFor(std::chrono::milliseconds(100));
        EXPECT_TRUE(saveSnapshot(pane, screenArtifactsDirectory() / (std::string("general-sign-out-locked-") + name + ".png")));
    }
    // The style manager serves the whole process, so the forced scheme must not outlast the test.
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
}

} // namespace
} // namespace vantrel::testing
