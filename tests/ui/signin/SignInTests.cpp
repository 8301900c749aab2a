#include "core/ai/SecretStore.h"
#include "core/app/AppModel.h"
#include "core/app/Preferences.h"
#include "support/SlowSecretService.h"
#include "ui/RootView.h"
#include "ui/UiTesting.h"

#include <chrono>
#include <cstdlib>
#include <memory>

using namespace std::chrono_literals;

namespace vantrel::testing {
namespace {

// Signing in to a cloud workspace from onboarding, with the token going to the real keyring.
class SignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto web = makeTemporaryDirectory("web");
        writeFile(web / "index.html", "<!doctype html>");
        m_webDirectory = std::make_unique<ScopedEnvironment>("VANTREL_WEB_DIR", web.c_str());
        SecretStore::remove(SecretItem::cloudToken());
        model = std::make_unique<AppModel>();
        model->setCloudBase("https://stored.example.com");
        root = RootView::create(*model, RootView::defaultEnvironment({}));
        m_window = presentWindow(root);
        content = RootView::from(root)->contentWidget();
        ASSERT_STREQ(gtk_widget_get_name(content), "onboarding");
        click(findButton(content, "Cloud"));
    }

    void TearDown() override
    {
        destroyWindow(m_window);
        SecretStore::remove(SecretItem::cloudToken());
    }

    void signIn(std::string const& address, std::string const& token)
    {
        type(findField(content, "Workspace address"), address);
        type(findField(content, "Access token"), token);
        GtkWidget* button = findButton(content, "Sign in");
        click(button);
        // The keyring is written off the main thread with the button disabled; the screen changes
        // or the button comes back when it has answered.
        ASSERT_TRUE(waitFor([&] { return model->onboarded.get() || gtk_widget_get_sensitive(button); }));
    }

    std::string screen() { return gtk_widget_get_name(RootView::from(root)->contentWidget()); }

    std::unique_ptr<AppModel> model;
    GtkWidget* root = nullptr;
    GtkWidget* content = nullptr;

private:
    std::unique_ptr<ScopedEnvironment> m_webDirectory;
    GtkWindow* m_window = nullptr;
};

TEST_F(SignInTest, AcceptedAddressesAreStoredTrimmedWithTheTrimmedToken)
{
    struct Case {
        char const* typed;
        char const* stored;
    };
    Case const cases[] = {
        { "  https://team.example.com \t", "https://team.example.com" },
        { "http://localhost:8080", "http://localhost:8080" },
        { "http://127.0.0.1:41787/workspace", "http://127.0.0.1:41787/workspace" },
        { "ws://localhost", "ws://localhost" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.typed);
        // Each case starts from a new onboarding screen.
        model->onboarded.set(false);
        RootView::from(root)->decideNow();
        content = RootView::from(root)->contentWidget();
        click(findButton(content, "Cloud"));
        signIn(test.typed, "  token-for-the-workspace\n");

        EXPECT_EQ(model->cloudBase.get(), test.stored);
        EXPECT_EQ(Preferences::shared().string(PreferenceKey::cloudBase), test.stored);
        EXPECT_EQ(SecretStore::read(SecretItem::cloudToken()), "token-for-the-workspace");
        EXPECT_TRUE(model->onboarded.get());
        EXPECT_EQ(model->mode.get(), AppMode::cloud);
        EXPECT_EQ(Preferences::shared().string(PreferenceKey::mode), "cloud");
        ASSERT_TRUE(waitFor([&] { return screen() == "web-container"; }));
    }
}

TEST_F(SignInTest, ATokenOfOnlySpacesIsSavedEmpty)
{
    signIn("https://team.example.com", " \t \n");
    EXPECT_TRUE(model->onboarded.get());
    EXPECT_TRUE(SecretStore::exists(SecretItem::cloudToken()));
    // An empty secret reads as none.
    EXPECT_EQ(SecretStore::read(SecretItem::cloudToken()), std::nullopt);
}

TEST_F(SignInTest, ARefusedAddressSavesNoToken)
{
    signIn("http://team.example.com", "secret");
    EXPECT_TRUE(showsText(content, "Use an https:// address."));
    EXPECT_FALSE(SecretStore::exists(SecretItem::cloudToken()));
    EXPECT_FALSE(model->onboarded.get());
    EXPECT_EQ(model->cloudBase.get(), "https://stored.example.com");
}

TEST_F(SignInTest, AKeyringThatRefusesTheTokenKeepsOnboardingOpen)
{
    auto outcome = runOnABareBus("SignInTest.ChildWithoutASecretService");
    EXPECT_TRUE(outcome.passed) << outcome.output;
}

TEST_F(SignInTest, ChildWithoutASecretService)
{
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    signIn("https://team.example.com", "secret");

    auto errors = findAll(content, [](GtkWidget* widget) {
        return GTK_IS_LABEL(widget) && std::string_view(gtk_label_get_text(GTK_LABEL(widget))).starts_with("Keyring: ");
    });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(isShown(errors.front()));
    // Advice a person can act on, then the keyring's own words.
    EXPECT_TRUE(std::string_view(gtk_label_get_text(GTK_LABEL(errors.front()))).starts_with("Keyring: No keyring service is running."))
        << gtk_label_get_text(GTK_LABEL(errors.front()));
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(errors.front())), GTK_ACCESSIBLE_ROLE_ALERT);
    EXPECT_TRUE(gtk_widget_has_css_class(errors.front(), "vantrel-color-danger"));
    EXPECT_FALSE(model->onboarded.get());
    EXPECT_EQ(model->cloudBase.get(), "https://stored.example.com");
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::cloudBase), "https://stored.example.com");
    EXPECT_FALSE(Preferences::shared().string(PreferenceKey::mode));
    EXPECT_EQ(screen(), "onboarding");

    // Choosing a card again clears the error.
    click(findButton(content, "Cloud"));
    EXPECT_FALSE(isShown(errors.front()));
}

TEST_F(SignInTest, ASlowKeyringLeavesTheScreenLiveAndTheButtonDisabledUntilItAnswers)
{
    auto outcome = runOnABareBus("SignInTest.ChildWithASlowKeyring");
    EXPECT_TRUE(outcome.passed) << outcome.output;
}

TEST_F(SignInTest, ChildWithASlowKeyring)
{
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    SlowSecretService keyring(std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1500ms);
    ASSERT_TRUE(keyring.ready());
    type(findField(content, "Workspace address"), "https://team.example.com");
    type(findField(content, "Access token"), "secret");
    GtkWidget* button = findButton(content, "Sign in");

    int ticks = 0;
    guint timer = g_timeout_add(50, [](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_CONTINUE;
    }, &ticks);
    auto const begin = std::chrono::steady_clock::now();
    click(button);
    EXPECT_FALSE(gtk_widget_get_sensitive(button)) << "disabled while the keyring works";
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_sensitive(button); }));
    g_source_remove(timer);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1500ms);
    EXPECT_GE(ticks, 20) << "the main loop went on while the keyring took its time";
    EXPECT_FALSE(model->onboarded.get());
    auto errors = findAll(content, [](GtkWidget* widget) {
        return GTK_IS_LABEL(widget) && std::string_view(gtk_label_get_text(GTK_LABEL(widget))).starts_with("Keyring: ");
    });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(isShown(errors.front()));
}

} // namespace
} // namespace vantrel::testing
