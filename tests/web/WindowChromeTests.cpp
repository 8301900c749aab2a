#include "ChromeFixture.h"

#include "core/app/BundleInfo.h"
#include "web/WindowChrome.h"

#include <webkit/webkit.h>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {


} // namespace

TEST_F(WindowChromeTest, ButtonsSitAtTheirPlaceAndTheModelKnowsTheWindow)
{
    page("index.html", stripPage);
    openWithChrome();
    EXPECT_NE(model->window, nullptr);

    GtkWidget* controls = windowControls(window);
    ASSERT_NE(controls, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(controls));
    GtkWidget* first = nullptr;
    for (GtkWidget* child = gtk_widget_get_first_child(controls); child && !first; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_BUTTON(child))
            first = child;
        for (GtkWidget* inner = gtk_widget_get_first_child(child); inner && !first; inner = gtk_widget_get_next_sibling(inner))
            first = GTK_IS_BUTTON(inner) ? inner : nullptr;
    }
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] {
        graphene_rect_t bounds;
        return gtk_widget_compute_bounds(first, container->widget(), &bounds) && std::abs(bounds.origin.x - 18) < 1
            && std::abs(bounds.origin.y + bounds.size.height / 2 - 19) < 1;
    }, std::chrono::seconds(5))) << [&] {
        graphene_rect_t bounds;
        (void)!gtk_widget_compute_bounds(first, container->widget(), &bounds);
        return std::to_string(bounds.origin.x) + "," + std::to_string(bounds.origin.y) + " " + std::to_string(bounds.size.width) + "x"
            + std::to_string(bounds.size.height) + " margins " + std::to_string(gtk_widget_get_margin_start(controls)) + ","
            + std::to_string(gtk_widget_get_margin_top(controls));
    }();

    // The page's own background shows nothing of its own: the view is transparent.
    GdkRGBA background;
    webkit_web_view_get_background_color(view(), &background);
    EXPECT_EQ(background.alpha, 0);

    // New content in the same window keeps one set of buttons.
    auto second = std::make_unique<WebContainer>(*model, webRoot, services);
    applyWindowChrome(window, second->widget(), *model);
    EXPECT_EQ(windowControls(window), controls);
    second->dismantle();
}

TEST_F(WindowChromeTest, TheReferenceWebAppRunsInTheContainer)
{
    auto bundled = std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio" / "web";
    if (!std::filesystem::exists(bundled / "index.html"))
        GTEST_SKIP() << "the reference web app is not staged in this build";
    webRoot = bundled;
    model->lastPath = "/files";
    openWithChrome();
    json facts = call(R"JS(
        return { shell: document.documentElement.classList.contains('shell-mac'),
                 reply: typeof window.__VANTREL_NATIVE_REPLY__,
                 style: !!document.getElementById('vantrel-shell-mac') };
    )JS");
    EXPECT_EQ(facts["shell"], true);
    EXPECT_EQ(facts["reply"], "function");
    EXPECT_EQ(facts["style"], true);

    // Its own request goes through the bridge and its reply comes back: until the file service is
    // plugged in, as an action nobody knows.
    ASSERT_TRUE(waitFor("!!document.querySelector('[data-request=\"files:pickFolder\"]')"));
    run("document.querySelector('[data-request=\"files:pickFolder\"]').click();");
    EXPECT_TRUE(waitFor("document.body.textContent.includes('Unknown file action: pickFolder')"));

    // Dropped files reach it as the shell announces them.
    run(*BridgeScripts::filesDropped({ "/tmp/one.csv", "/tmp/two.csv" }));
    EXPECT_TRUE(waitFor("document.body.textContent.includes('2 files dropped')"));

    // The app routes on the client: a pushed route reaches the model.
    run("history.pushState({}, '', '/settings'); dispatchEvent(new PopStateEvent('popstate'));");
    EXPECT_TRUE(runMainLoopUntil([&] { return model->lastPath == "/settings"; }));
}
