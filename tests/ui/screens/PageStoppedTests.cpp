/*
 * Checks what the web container does when the web process of its page dies, by killing the real
 * processes after each finished load and counting the loads. The signal handler shares the counter
 * and the killing flag with the test body, which ends the run of crashes by clearing the flag. A
 * second test draws the page-stopped screen by itself, in light and dark, without a web view.
 */
#include "core/runtime/Signal.h"
#include "support/Processes.h"
#include "ui/PageStoppedView.h"
#include "ui/ScreenFixture.h"
#include "ui/WebContainerContent.h"
#include "ui/theme/Fonts.h"

#include <webkit/webkit.h>

#include <signal.h>

namespace vantrel::testing {
namespace {

// Gives an empty text when the content is no stack or the stack shows no named child, so comparing
// it with a page name is simply false then.
std::string visibleChild(GtkWidget* content)
{
    char const* name = GTK_IS_STACK(content) ? gtk_stack_get_visible_child_name(GTK_STACK(content)) : nullptr;
    return name ? name : "";
}

// A page whose web process ends at every load is reloaded twice, then given up for the
// page-stopped screen; its "Reload" loads the page again with the count started afresh.
TEST_F(ScreenTest, APageThatKeepsEndingItsProcessEndsOnThePageStoppedScreen)
{
    onboard(AppMode::cloud);
    showRootView();
    ASSERT_TRUE(waitForScreen("web-container"));
    auto* view = WEBKIT_WEB_VIEW(webViewOf(content()));
    ASSERT_TRUE(view);

    int loads = 0;
    bool killing = true;
    auto finished = [&](WebKitWebView*, WebKitLoadEvent event) {
        // This signal comes several times in one load, as it starts, commits and finishes;
        // counting just the last keeps one count per load.
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        ++loads;
        if (killing) {
            for (pid_t pid : webProcesses())
                kill(pid, SIGKILL);
        }
    };
    auto connection = connectSignal<void(WebKitWebView*, WebKitLoadEvent)>(view, "load-changed", finished);
    // The first load may be over before the handler is connected. Its end is then reported by
    // hand, so that it is counted and its process killed like the others.
    if (!webkit_web_view_is_loading(view))
        finished(view, WEBKIT_LOAD_FINISHED);

    ASSERT_TRUE(waitFor([&] { return visibleChild(content()) == "stopped"; })) << loads << " loads";
    // The first load and two reloads make three: the ends after loads 1 and 2 each bring a reload,
    // the end after load 3 brings the stopped screen.
    EXPECT_EQ(loads, 3);
    GtkWidget* stopped = gtk_stack_get_visible_child(GTK_STACK(content()));
    EXPECT_EQ(std::string(gtk_widget_get_name(stopped)), "page-stopped");
    EXPECT_TRUE(showsText(stopped, "The page stopped working"));
    EXPECT_TRUE(showsText(stopped, "The page's web process crashed."));
    ASSERT_TRUE(findButton(stopped, "Show Log in File Manager"));
    // Given up means no more reloads.
    runMainLoopFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(loads, 3);

    // Reload brings the page back, and the count starts again: one more end is reloaded.
    click(findButton(stopped, "Reload"));
    ASSERT_TRUE(waitFor([&] { return loads == 4; }));
    EXPECT_EQ(visibleChild(content()), "page");
    // Load 4 is the button's, and its process is killed too. Had the old count gone on, that end
    // would lead straight back to the stopped screen instead of to load 5.
    ASSERT_TRUE(waitFor([&] { return loads == 5; }));
    // The handler counts and kills in one go, so the process of load 5 has already been killed
    // here. That brings load 6, which is left alone and stays.
    killing = false;
    ASSERT_TRUE(waitFor([&] { return loads == 6; }));
    runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_EQ(visibleChild(content()), "page");
    EXPECT_FALSE(webProcesses().empty());
}

TEST_F(ScreenTest, ThePageStoppedScreenIsSavedInBothAppearances)
{
    registerBundledFonts(BundleInfo::resourcesDirectory() / "web");
    for (auto scheme : { ADW_COLOR_SCHEME_FORCE_LIGHT, ADW_COLOR_SCHEME_FORCE_DARK }) {
        // The scheme is forced, so the image does not depend on the desktop's own setting.
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
        GtkWidget* screen = PageStoppedView::create("The page's web process crashed.", nullptr);
        GtkWindow* window = presentWindow(screen);
        runMainLoopFor(std::chrono::milliseconds(400));
        auto file = screenArtifactsDirectory() / (scheme == ADW_COLOR_SCHEME_FORCE_DARK ? "page-stopped-dark.png" : "page-stopped-light.png");
        EXPECT_TRUE(saveSnapshot(screen, file));
        destroyWindow(window);
    }
}

} // namespace
} // namespace vantrel::testing
