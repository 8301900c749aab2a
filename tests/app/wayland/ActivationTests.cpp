#include "support/ChildProcess.h"
#include "support/KeyringBus.h"
#include "support/TestEnvironment.h"
#include "support/wayland/Compositor.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace vantrel::testing {
namespace {

constexpr std::chrono::seconds patience { 60 };

// The lines of a protocol log about activation, for failure messages.
std::string activationLines(std::string const& log)
{
    std::string lines;
    std::istringstream stream(log);
    for (std::string line; std::getline(stream, line);) {
        if (line.find("activation") != std::string::npos)
            lines += line + "\n";
    }
    return lines;
}

std::filesystem::path appProgram()
{
    return std::filesystem::path(VANTREL_STAGE_DIR) / "bin" / "vantrel-studio";
}

// The app in a session of its own bus, on this program's compositor. The client side of its
// Wayland connection is logged to its standard error, which is what the compositor is told.
class WaylandAppTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(onWayland()) << "these tests run in the suite's Wayland lane"; }

    ChildProcess::Environment environment(std::optional<std::string> token = std::nullopt) const
    {
        auto environment = inheritedEnvironment();
        environment["DBUS_SESSION_BUS_ADDRESS"] = m_bus.address();
        environment["WAYLAND_DEBUG"] = "client";
        environment.erase("DESKTOP_STARTUP_ID");
        environment.erase("XDG_ACTIVATION_TOKEN");
        if (token)
            environment["XDG_ACTIVATION_TOKEN"] = *token;
        return environment;
    }

    void launchFirst(std::optional<std::string> token = std::nullopt)
    {
        m_first.emplace(ChildProcess::Options { appProgram(), "vantrel-studio", {}, environment(token) });
        ASSERT_TRUE(m_first->waitForErrors("xdg_toplevel", patience)) << m_first->errors();
        ASSERT_TRUE(m_first->waitForErrors(".set_title(\"Vantrel Studio\")", patience)) << "the main window";
    }

    // A window of this test's own, which takes the keyboard from the app's window.
    GtkWindow* openOwnWindow()
    {
        GtkWindow* window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 300, 200);
        gtk_window_present(window);
        EXPECT_TRUE(runMainLoopUntil([&] { return gtk_window_is_active(window); }, patience)) << "the new window has the keyboard";
        return window;
    }

    // A token for a launch, from the compositor, as a launcher gets one when a person starts the
    // app from it: tied to this program's focused window and its last input.
    std::string activationToken()
    {
        g_autoptr(GdkAppLaunchContext) context = gdk_display_get_app_launch_context(gdk_display_get_default());
        g_autoptr(GAppInfo) info = g_app_info_create_from_commandline(appProgram().c_str(), "Vantrel Studio",
            G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, nullptr);
        g_autofree char* token = g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context), info, nullptr);
        return token ? token : "";
    }

    void quitFirst()
    {
        m_first->signal(SIGTERM);
        EXPECT_EQ(m_first->wait(patience), 0);
    }

    KeyringBus m_bus;
    std::optional<ChildProcess> m_first;
};

} // namespace

// The compositor matches the window to the launcher entry (app.vantrel.Studio.desktop) by its app id.
TEST_F(WaylandAppTest, TheWindowCarriesTheApplicationIdOfTheLauncherEntry)
{
    launchFirst();
    EXPECT_TRUE(m_first->waitForErrors(".set_app_id(\"app.vantrel.Studio\")", patience));
    std::smatch other;
    std::string const log = m_first->errors();
    EXPECT_FALSE(std::regex_search(log, other, std::regex(R"(set_app_id\("(?!app\.vantrel\.Studio")[^"]*"\))")))
        << other.str();
    quitFirst();
}

// A second launch from a launcher carries the launcher's activation token; the running instance
// hands that token to the compositor with its window, and the compositor gives that window the
// keyboard. (This compositor also grants a token the app asks for itself, so the wire is where the
// difference shows; a stricter one only marks such a window as wanting attention.)
TEST_F(WaylandAppTest, ASecondLaunchWithTheLaunchersTokenBringsTheRunningWindowForward)
{
    launchFirst();
    GtkWindow* own = openOwnWindow();

    std::string token = activationToken();
    ASSERT_FALSE(token.empty()) << "the compositor gave no token";
    ChildProcess second(ChildProcess::Options { appProgram(), "vantrel-studio", {}, environment(token) });
    EXPECT_EQ(second.wait(patience), 0) << second.errors();
    EXPECT_TRUE(m_first->waitForErrors(".activate(\"" + token + "\"", patience))
        << "the running instance used the token " << token << "; it said:\n" << activationLines(m_first->errors());
    EXPECT_TRUE(runMainLoopUntil([&] { return !gtk_window_is_active(own); }, patience)) << "the app's window took the keyboard";

    gtk_window_destroy(own);
    quitFirst();
}

// Started from a launcher, the app shows its first window with the launcher's token too.
TEST_F(WaylandAppTest, AFirstLaunchFromALauncherShowsTheWindowWithItsToken)
{
    GtkWindow* own = openOwnWindow();
    std::string token = activationToken();
    ASSERT_FALSE(token.empty()) << "the compositor gave no token";
    launchFirst(token);
    EXPECT_TRUE(m_first->waitForErrors(".activate(\"" + token + "\"", patience))
        << "the first window used the token " << token << "; it said:\n" << activationLines(m_first->errors());
    gtk_window_destroy(own);
    quitFirst();
}

} // namespace vantrel::testing
