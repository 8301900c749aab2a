#include "ui/settings/SettingsFixture.h"

#include "ui/settings/AISettings.h"
#include "ui/settings/StatusDot.h"

namespace vantrel::testing {
namespace {

class AISettingsTest : public SettingsTest {
protected:
    void SetUp() override
    {
        // The tools are looked for on the login shell's search path, asked once per process: a
        // login shell of the test's own reports a folder of fake tools first.
        m_tools = makeTemporaryDirectory("tools");
        auto shell = makeTemporaryDirectory("shell") / "login-shell";
        writeScript(shell, "printf '__VTPATH__%s__VTEND__' '" + m_tools.string() + ":/usr/bin:/bin'");
        m_shell = std::make_unique<ScopedEnvironment>("SHELL", shell.c_str());
        SettingsTest::SetUp();
    }

    void addFakeClaude()
    {
        writeScript(m_tools / "claude", R"sh(case "$1" in
  --version) echo "2.0.1 (Claude Code)" ;;
  auth) echo '{"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"max"}' ;;
esac)sh");
    }

    GtkWidget* show()
    {
        pane = showPane(SettingsPane::ai);
        EXPECT_TRUE(waitFor([&] { return ai().loaded(); }));
        return pane;
    }

    AISettings& ai() { return *AISettings::from(pane); }
    GtkWidget* button(std::string const& name) { return findButton(pane, name); }
    GtkWidget* rowTitled(char const* title)
    {
        auto rows = findAll(pane, [&](GtkWidget* widget) {
            return ADW_IS_ACTION_ROW(widget) && adw_preferences_row_get_title(ADW_PREFERENCES_ROW(widget)) == std::string(title);
        });
        return rows.size() == 1 ? rows.front() : nullptr;
    }
    bool rowShown(char const* title) { return rowTitled(title) && isShown(rowTitled(title)); }
    void pick(char const* choice)
    {
        auto found = findAll(pane, [&](GtkWidget* widget) { return GTK_IS_CHECK_BUTTON(widget) && hasAccessibleLabel(widget, choice); });
        ASSERT_EQ(found.size(), 1u) << choice;
        ASSERT_TRUE(isShown(found.front()));
        gtk_check_button_set_active(GTK_CHECK_BUTTON(found.front()), TRUE);
    }
    bool restartNoticeShown() { return showsText(pane, "Changed: restart the local engine for it to take effect."); }

    GtkWidget* pane = nullptr;

private:
    std::filesystem::path m_tools;
    std::unique_ptr<ScopedEnvironment> m_shell;
};

TEST_F(AISettingsTest, TheBackendChoiceRevealsItsPickerAndAsksForARestart)
{
    show();
    EXPECT_FALSE(restartNoticeShown());
    EXPECT_FALSE(rowShown("CLI"));
    EXPECT_FALSE(rowShown("Provider"));

    pick("Always my CLI login");
    EXPECT_TRUE(rowShown("CLI"));
    EXPECT_FALSE(rowShown("Provider"));
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::llmBackend), "cli");
    EXPECT_TRUE(restartNoticeShown());

    pick("Always an API key");
    EXPECT_FALSE(rowShown("CLI"));
    EXPECT_TRUE(rowShown("Provider"));
    GtkWidget* provider = findAll(pane, [](GtkWidget* widget) { return GTK_IS_DROP_DOWN(widget) && hasAccessibleLabel(widget, "Provider"); }).front();
    gtk_drop_down_set_selected(GTK_DROP_DOWN(provider), 2);
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::llmProvider), "gemini");

    // Back where it started, the change still waits for a restart.
    pick("Automatic: my CLI login first, then an API key");
    EXPECT_FALSE(rowShown("CLI"));
    EXPECT_FALSE(rowShown("Provider"));
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::llmBackend), "auto");
    EXPECT_TRUE(restartNoticeShown());
}

TEST_F(AISettingsTest, DetectionFindsAFakeClaudeAndNamesTheCLIChoices)
{
    addFakeClaude();
    Preferences::shared().setString(PreferenceKey::llmBackend, "cli");
    Preferences::shared().setString(PreferenceKey::llmCli, "codex");
    show();
    ASSERT_EQ(ai().tools().size(), 3u);
    EXPECT_TRUE(showsText(pane, "Claude Code"));
    EXPECT_TRUE(showsText(pane, "2.0.1 (Claude Code) · Signed in (Claude account (max))"));
    EXPECT_FALSE(showsText(pane, "Looking for claude, codex and gemini…"));
    auto dots = findAll(pane, [](GtkWidget* widget) { return gtk_widget_has_css_class(widget, "vantrel-status-dot") && isShown(widget); });
    int green = 0;
    for (GtkWidget* dot : dots)
        green += statusDotColor(dot) == ThemeColor::success ? 1 : 0;
    EXPECT_GE(green, 1);

    GtkWidget* cli = findAll(pane, [](GtkWidget* widget) { return GTK_IS_DROP_DOWN(widget) && hasAccessibleLabel(widget, "CLI"); }).front();
    auto* list = GTK_STRING_LIST(gtk_drop_down_get_model(GTK_DROP_DOWN(cli)));
    std::vector<std::string> titles;
    for (guint index = 0; index < g_list_model_get_n_items(G_LIST_MODEL(list)); ++index)
        titles.emplace_back(gtk_string_list_get_string(list, index));
    EXPECT_EQ(titles, (std::vector<std::string> { "First signed-in (Claude Code → Codex → Gemini)", "Claude Code", "Codex", "Gemini CLI" }));
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(cli)), 2u) << "the stored choice stays chosen";
    EXPECT_FALSE(ai().pendingRestart()) << "naming the choices is no change";

    click(button("Detect Again"));
    EXPECT_EQ(buttonText(button("Detecting…")), "Detecting…");
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Detecting…")));
    ASSERT_TRUE(waitFor([&] { return !ai().detecting(); }));
    EXPECT_TRUE(gtk_widget_get_sensitive(button("Detect Again")));
}

TEST_F(AISettingsTest, SavingAndRemovingAKeyUsesTheKeyringAndAsksForARestart)
{
    show();
    ASSERT_TRUE(ai().keysKnown());
    GtkWidget* field = findField(pane, "Anthropic");
    ASSERT_TRUE(field);
    EXPECT_EQ(placeholderOf(field), "ANTHROPIC_API_KEY");
    EXPECT_EQ(placeholderOf(findField(pane, "Google Gemini")), "GEMINI_API_KEY");
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Save Anthropic Key")));
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Remove Anthropic Key")));

    type(field, "  sk-ant-test \n");
    click(button("Save Anthropic Key"));
    ASSERT_TRUE(waitFor([&] { return ai().saved().contains(LLMProvider::anthropic); }));
    EXPECT_EQ(SecretStore::read(SecretItem::apiKey(LLMProvider::anthropic)), "sk-ant-test");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(field)), "");
    EXPECT_EQ(placeholderOf(field), "Saved in the keyring");
    EXPECT_TRUE(restartNoticeShown());
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_sensitive(button("Remove Anthropic Key")); }));

    click(button("Remove Anthropic Key"));
    ASSERT_TRUE(waitFor([&] { return !ai().saved().contains(LLMProvider::anthropic); }));
    EXPECT_FALSE(SecretStore::exists(SecretItem::apiKey(LLMProvider::anthropic)));
    EXPECT_EQ(placeholderOf(field), "ANTHROPIC_API_KEY");
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Remove Anthropic Key")));
}

TEST_F(AISettingsTest, AKeyPastTheLimitIsRefusedWithTheReason)
{
    show();
    type(findField(pane, "Anthropic"), std::string(50000, 'k'));
    click(button("Save Anthropic Key"));
    ASSERT_TRUE(waitFor([&] {
        return showsText(pane, "This key is too long to keep: it has 50000 characters, and a key can have at most 16384.");
    }));
    EXPECT_FALSE(ai().saved().contains(LLMProvider::anthropic));
    EXPECT_FALSE(SecretStore::exists(SecretItem::apiKey(LLMProvider::anthropic)));
    EXPECT_FALSE(restartNoticeShown());
}

TEST_F(AISettingsTest, RemovingAKeyFromALockedKeyringSaysSoAndKeepsIt)
{
    auto outcome = runOnAKeyringBus("AISettingsTest.ChildRemovingFromALockedKeyring");
    EXPECT_TRUE(outcome.passed) << outcome.output;
}

TEST_F(AISettingsTest, ChildRemovingFromALockedKeyring)
{
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    ASSERT_EQ(SecretStore::save("sk-kept", SecretItem::apiKey(LLMProvider::anthropic)), std::nullopt);
    lockTheLoginKeyring();
    show();
    ASSERT_TRUE(waitFor([&] { return ai().saved().contains(LLMProvider::anthropic); }));
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_sensitive(button("Remove Anthropic Key")); }));

    click(button("Remove Anthropic Key"));
    ASSERT_TRUE(waitFor([&] { return !keyringErrors(pane).empty(); }));
    EXPECT_TRUE(std::string_view(gtk_label_get_text(GTK_LABEL(keyringErrors(pane).front()))).starts_with("Keyring: Your login keyring is locked."));
    EXPECT_TRUE(ai().saved().contains(LLMProvider::anthropic));
    EXPECT_TRUE(SecretStore::exists(SecretItem::apiKey(LLMProvider::anthropic)));
    EXPECT_EQ(placeholderOf(findField(pane, "Anthropic")), "Saved in the keyring");
    EXPECT_FALSE(restartNoticeShown()) << "nothing changed for the engine";
}

TEST_F(AISettingsTest, TheRunningEngineTellsWhichAIAnswersAndWhichProvidersItSees)
{
    ASSERT_FALSE(SecretStore::save("sk-openai", SecretItem::apiKey(LLMProvider::openai)));
    show();
    EXPECT_TRUE(showsText(pane, "Start the local engine to see which AI answers."));
    EXPECT_FALSE(showsText(pane, "Providers the engine sees"));

    ASSERT_TRUE(startEngine());
    // Showing the pane again asks the engine.
    chooseTab(SettingsPane::about);
    chooseTab(SettingsPane::ai);
    ASSERT_TRUE(waitFor([&] { return showsText(pane, "Providers the engine sees") && ai().loaded(); }));
    EXPECT_TRUE(showsText(pane, "openai · API key"));
    EXPECT_TRUE(showsText(pane, "Automatic choice: no AI command-line tool is given, so the OpenAI API key (OPENAI_API_KEY) is used."));
    EXPECT_TRUE(showsText(pane, "auto"));
    EXPECT_TRUE(showsText(pane, "API key set · active · connected"));
    EXPECT_TRUE(showsText(pane, "not set up · not connected"));

    // Restarting to apply takes the key away from the engine once it is removed.
    click(button("Remove OpenAI Key"));
    ASSERT_TRUE(waitFor([&] { return restartNoticeShown(); }));
    auto generation = model->webGeneration.get();
    click(button("Restart Local Engine to Apply"));
    EXPECT_FALSE(restartNoticeShown());
    ASSERT_TRUE(waitFor([&] { return showsText(pane, "Nothing usable"); }));
    EXPECT_TRUE(waitFor([&] { return model->webGeneration.get() == generation + 1; })) << "the web view follows the restarted engine";
}

TEST_F(AISettingsTest, CloudModeSaysWhereAnswersComeFromAndOffersNoRestart)
{
    model->mode.set(AppMode::cloud);
    show();
    EXPECT_TRUE(showsText(pane, "Cloud mode: answers come from your Vantrel workspace. The settings below are for Local mode."));
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Restart Local Engine to Apply")));
    pick("Always an API key");
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::llmBackend), "api");
    EXPECT_TRUE(restartNoticeShown());
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Restart Local Engine to Apply")));
}

} // namespace
} // namespace vantrel::testing
