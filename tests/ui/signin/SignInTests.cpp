/*
 * Drives the Cloud sign-in of the onboarding screen through its widgets and checks what ends up in
 * the model, the preferences, the keyring and on screen. The fixture opens the Cloud choice with
 * another address already stored, and signIn then fills both fields, clicks and waits for an
 * answer. Tests that need a different keyring come in pairs: one starts a child process by test
 * name, and the Child test skips itself in an ordinary run. Refused sign-ins are recognised by
 * what stays as it was, above all the address stored in SetUp.
 */
#include "core/ai/SecretStore.h"
#include "core/app/AppModel.h"
#include "core/platform/Preferences.h"
#include "support/SlowSecretService.h"
#include "ui/RootView.h"
#include "ui/UiTesting.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>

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
        // A token left by an earlier test would break the checks that a refused sign-in stores
        // none.
        forgetToken();
        model = std::make_unique<AppModel>();
        // No test types this address, so finding it in cloudBase afterwards proves that a refused
        // sign-in changed nothing.
        model->setCloudBase("https://stored.example.com");
        root = RootView::create(*model, RootView::defaultEnvironment());
        m_window = presentWindow(root);
        content = RootView::from(root)->contentWidget();
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown, so the
        // window must already be in m_window.
        ASSERT_STREQ(gtk_widget_get_name(content), "onboarding");
        click(findButton(content, "Cloud"));
    }

    void TearDown() override
    {
        // The view was built on *model, and the model is destroyed with the fixture after
        // TearDown, so the window has to go first.
        destroyWindow(m_window);
        forgetToken();
    }

    // The children of these tests run on buses without a keyring, or with a locked one, where the
    // remove fails; it is not what they check.
    static void forgetToken() { [[maybe_unused]] auto failure = SecretStore::remove(SecretItem::cloudToken()); }

    // Types into whatever content points at, so content must be the current onboarding screen with
    // Cloud chosen. The wait asks for onboarded first: once that is true the screen may have
    // changed, and the short circuit avoids touching a button that may be gone. An ASSERT failing
    // here returns from this helper alone; the calling test goes on.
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

    // Asks the root view afresh, because content keeps pointing at the onboarding widget after the
    // screen changes.
    std::string screen() { return gtk_widget_get_name(RootView::from(root)->contentWidget()); }

    std::unique_ptr<AppModel> model;
    GtkWidget* root = nullptr;
    // A plain pointer that no screen change updates; a test that makes the view decide again must
    // fetch it again.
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
    // The first case has blanks on both sides to trim. The others show that unencrypted schemes
    // are accepted for this computer, with port and path kept as typed;
    // ARefusedAddressSavesNoToken is the counterpart for a remote host.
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
        // From the second case on, the view shows the page of the case before. The flag is cleared
        // before the view decides, and content is fetched again because the old pointer belongs to
        // an earlier screen.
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
        // signIn returns as soon as onboarded is true, which can be before the screen has changed,
        // so the change needs a wait of its own.
        ASSERT_TRUE(waitFor([&] { return screen() == "web-container"; }));
    }
}

TEST_F(SignInTest, ATokenOfOnlySpacesIsSavedEmpty)
{
    signIn("https://team.example.com", " \t \n");
    EXPECT_TRUE(model->onboarded.get());
    EXPECT_TRUE(SecretStore::exists(SecretItem::cloudToken()));
    // An empty secret reads as none, and the page gets none, as it would at the next launch.
    EXPECT_EQ(SecretStore::read(SecretItem::cloudToken()), std::nullopt);
    EXPECT_EQ(model->cloudToken, std::nullopt);
    // The key itself must be absent from the script, not present with an empty value.
    EXPECT_EQ(model->configurationScript().find("\"token\""), std::string::npos) << model->configurationScript();
}

TEST_F(SignInTest, ATokenPastTheLimitIsRefusedAndOnboardingStaysOpen)
{
    signIn("https://team.example.com", std::string(50000, 't'));
    EXPECT_TRUE(showsText(content, "This token is too long to keep: it has 50000 characters, and a token can have at most 16384."));
    EXPECT_FALSE(SecretStore::exists(SecretItem::cloudToken()));
    EXPECT_FALSE(model->onboarded.get());
    // The address typed here is acceptable by itself, yet it is not stored: a refused token holds
    // back the address too.
    EXPECT_EQ(model->cloudBase.get(), "https://stored.example.com");
    EXPECT_EQ(screen(), "onboarding");
}

TEST_F(SignInTest, ARefusedAddressSavesNoToken)
{
    signIn("http://team.example.com", "secret");
    EXPECT_TRUE(showsText(content, "Use an https:// address."));
    // The token is acceptable, so its absence shows that the address is checked before anything
    // goes to the keyring.
    EXPECT_FALSE(SecretStore::exists(SecretItem::cloudToken()));
    EXPECT_FALSE(model->onboarded.get());
    EXPECT_EQ(model->cloudBase.get(), "https://stored.example.com");
}

TEST_F(SignInTest, AKeyringThatRefusesTheTokenKeepsOnboardingOpen)
{
    // The string has to match the suite and test name of the child below; renaming one means
    // changing the other.
    auto outcome = runOnABareBus("SignInTest.ChildWithoutASecretService");
    EXPECT_TRUE(outcome.passed) << outcome.output;
}

TEST_F(SignInTest, ChildWithoutASecretService)
{
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    signIn("https://team.example.com", "secret");

    // Collects matching labels whether shown or hidden and checks visibility separately. The same
    // label pointer is used again at the end, where it must be hidden but still exist.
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
    // No mode was stored before, so an empty value means that the failed sign-in did not write
    // one.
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
    // Does by hand what signIn does, because the button has to be looked at between the click and
    // the keyring's answer.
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
    // A 50 ms timer can fire about 30 times in 1500 ms. Asking for 20 leaves room for a slow
    // machine, while a blocked main loop would give next to none.
    EXPECT_GE(ticks, 20) << "the main loop went on while the keyring took its time";
    EXPECT_FALSE(model->onboarded.get());
    auto errors = findAll(content, [](GtkWidget* widget) {
        return GTK_IS_LABEL(widget) && std::string_view(gtk_label_get_text(GTK_LABEL(widget))).starts_with("Keyring: ");
    });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(isShown(errors.front()));
}

// A locked login keyring whose unlock prompt the person refuses: the desktop's own prompter shows
// the prompt on the test's display, and Escape answers it.
TEST_F(SignInTest, ARefusedUnlockPromptSaysThatTheKeyringIsLocked)
{
    // The bus is a local that outlives the child's run, and the keyring is started and locked
    // before the child gets its address.
    KeyringBus bus;
    bus.startKeyring();
    bus.lockLoginKeyring();
    auto outcome = runInChildProcess("SignInTest.ChildRefusingTheUnlockPrompt", { { "DBUS_SESSION_BUS_ADDRESS", bus.address() } });
    EXPECT_TRUE(outcome.passed) << outcome.output;
}

namespace {

// Lets a unique_ptr close the X connection on every way out of the test, failed assertions
// included. With a null pointer, as on Wayland, the deleter is not called.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The prompter's window, once it shows one.
std::optional<Window> promptWindow(Display* display)
{
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    // A failed query looks the same as no prompt yet, so the polling caller simply tries again.
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return found;
    for (unsigned index = 0; index < count && !found; ++index) {
        XClassHint hint {};
        XWindowAttributes attributes {};
        // XGetClassHint comes last because it allocates the two strings; they are freed just where
        // it succeeded.
        if (XGetWindowAttributes(display, children[index], &attributes) && attributes.map_state == IsViewable
            && XGetClassHint(display, children[index], &hint)) {
            if (std::string_view(hint.res_name ? hint.res_name : "").find("gcr-prompter") != std::string_view::npos)
                found = children[index];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

TEST_F(SignInTest, ChildRefusingTheUnlockPrompt)
{
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    char const* argv[] = { "/usr/libexec/gcr-prompter", nullptr };
    GPid prompter = 0;
    g_autoptr(GError) error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the process to this test, which is what makes the waitpid
    // at the end work.
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
        GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
        &prompter, &error)) << error->message;
    g_autoptr(GDBusConnection) session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(session);
    // The prompter must own its bus name before the sign-in, or the keyring could ask for a prompt
    // with nobody there to show it. A failed call leaves has at FALSE and is tried again.
    EXPECT_TRUE(waitFor([&] {
        g_autoptr(GVariant) owned = g_dbus_connection_call_sync(session, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.gnome.keyring.SystemPrompter"),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        gboolean has = FALSE;
        if (owned)
            g_variant_get(owned, "(b)", &has);
        return has == TRUE;
    }));

    // Signing in waits for the keyring, which waits for the person.
    type(findField(content, "Workspace address"), "https://team.example.com");
    type(findField(content, "Access token"), "secret");
    // signIn would not do here: it waits for the button to come back, and that takes the Escape
    // sent further down.
    click(findButton(content, "Sign in"));
    std::unique_ptr<Display, DisplayCloser> display(onWayland() ? nullptr : XOpenDisplay(nullptr));
    ASSERT_TRUE(onWayland() || display);
    KeyCode escape = display ? XKeysymToKeycode(display.get(), XK_Escape) : 0;
    // Every prompt is a window of its own. A Wayland client sees no other client's windows: there
    // each prompt shows as this window losing the keyboard to it.
    std::set<Window> prompts;
    std::size_t keyboardLosses = 0;
    // Makes keyboardLosses count changes and not polls: active, inactive, inactive, active is one
    // loss. It starts true so that a prompt already up at the first poll counts.
    bool hadKeyboard = true;
    auto lastPress = std::chrono::steady_clock::now();
    auto errorLabel = [&] {
        auto found = findAll(content, [](GtkWidget* widget) {
            return GTK_IS_LABEL(widget) && isShown(widget)
                && std::string_view(gtk_label_get_text(GTK_LABEL(widget))).starts_with("Keyring: ");
        });
        return found.empty() ? nullptr : found.front();
    };
    // The person reads the prompt and presses Escape.
    ASSERT_TRUE(waitFor([&] {
        if (errorLabel())
            return true;
        // The condition may be polled far more often than a prompt can react, so keys go out at
        // least 300 ms apart. They are repeated because one sent too early may be lost.
        if (std::chrono::steady_clock::now() - lastPress > std::chrono::milliseconds(300)) {
            lastPress = std::chrono::steady_clock::now();
            // A Wayland client sees no other client's windows; the prompt shows as this window
            // losing the keyboard to it, and the compositor takes the key to the prompt.
            if (onWayland()) {
                bool active = gtk_window_is_active(GTK_WINDOW(gtk_widget_get_root(root)));
                if (!active) {
                    keyboardLosses += hadKeyboard ? 1 : 0;
                    CompositorInput::get().press({}, XK_Escape);
                }
                hadKeyboard = active;
                return false;
            }
            if (auto window = promptWindow(display.get())) {
                // A set, so the same window seen at several polls counts once.
                prompts.insert(*window);
                // XTest keys go to the window with the focus, so the prompt gets it first; XSync
                // then pushes the queued requests to the server.
                XSetInputFocus(display.get(), *window, RevertToParent, CurrentTime);
                XTestFakeKeyEvent(display.get(), escape, True, CurrentTime);
                XTestFakeKeyEvent(display.get(), escape, False, CurrentTime);
            }
            XSync(display.get(), False);
        }
        return false;
    }));
    // No second prompt follows the refused one.
    runMainLoopFor(std::chrono::milliseconds(1500));
    if (onWayland()) {
        // The refused prompt should have given the keyboard back. If this window is inactive now,
        // a further prompt has it, and the count becomes 2.
        if (!gtk_window_is_active(GTK_WINDOW(gtk_widget_get_root(root))))
            ++keyboardLosses;
        EXPECT_EQ(keyboardLosses, 1u) << "one prompt for one sign-in";
    } else {
        if (auto window = promptWindow(display.get()))
            prompts.insert(*window);
        EXPECT_EQ(prompts.size(), 1u) << "one prompt for one sign-in";
    }
    EXPECT_TRUE(std::string_view(gtk_label_get_text(GTK_LABEL(errorLabel()))).starts_with("Keyring: Your login keyring is locked. "))
        << gtk_label_get_text(GTK_LABEL(errorLabel()));
    EXPECT_FALSE(model->onboarded.get());
    EXPECT_EQ(screen(), "onboarding");

    kill(prompter, SIGTERM);
    waitpid(prompter, nullptr, 0);
    g_spawn_close_pid(prompter);
}

} // namespace
} // namespace vantrel::testing
