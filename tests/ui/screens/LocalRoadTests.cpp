#include "ui/ScreenFixture.h"
#include "ui/WebContainerContent.h"

#include "core/app/RootContent.h"
#include "core/runtime/GObjectPtr.h"
#include "core/web/WebRoot.h"
#include "web/WebContainer.h"

#include <webkit/webkit.h>

namespace vantrel::testing {
namespace {

// What the page's script gives back, as text; none while it has not answered.
std::optional<std::string> evaluate(WebKitWebView* view, char const* script)
{
    struct Answer {
        bool done = false;
        std::optional<std::string> text;
    } answer;
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            // A script that throws gives a null value and one that ends in null or a number is no
            // string; text then stays empty, but done is still set, so the wait ends at once.
            if (value && jsc_value_is_string(value)) {
                g_autofree char* text = jsc_value_to_string(value);
                answer->text = text;
            }
            answer->done = true;
        },
        &answer);
    waitFor([&] { return answer.done; });
    return answer.text;
}

// From the first-run screen to the web app answering with the engine's health, in one process.
TEST_F(ScreenTest, StartingOnThisComputerLeadsToTheWebAppWithTheEnginesHealth)
{
    // The reference web app, as the build bundles it.
    auto resources = std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio";
    ScopedEnvironment webApp("VANTREL_WEB_DIR", (resources / "web").c_str());
    showRootView();
    click(findButton(content(), "Start on this computer"));
    ASSERT_TRUE(waitForScreen("engine-starting"));
    ASSERT_TRUE(waitFor([&] { return screenName() == "web-container"; }))
        << screenName();
    auto const* info = model->engine.readyInfo();
    ASSERT_TRUE(info);
    EXPECT_TRUE(model->engine.ownsProcess.get());

    ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(webViewOf(content())));
    auto* view = WEBKIT_WEB_VIEW(webViewOf(content()));
    std::optional<std::string> status;
    ASSERT_TRUE(waitFor([&] {
        status = evaluate(view, "document.getElementById('health')?.dataset.status ?? ''");
        return status == "ok";
    })) << status.value_or("(no answer)");
    auto line = evaluate(view, "document.querySelector('#health .health-line')?.textContent ?? ''");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("Healthy · answered 200"), std::string::npos) << *line;
}

// The launch makes the first web container before the window; the root view shows that one, unless
// what the page would be given changed meanwhile, when it shows a fresh one.
class EarlyContainerTest : public ScreenTest {
protected:
    void showAfter(bool changed)
    {
        onboard(AppMode::cloud);
        model->setCloudBase("https://first.example.invalid");
        auto decided = decideRootContent(webRoot(), *model);
        ASSERT_TRUE(std::holds_alternative<WebAppContent>(decided));
        loadWebContainerEarly(*model, std::get<WebAppContent>(decided).webRoot);
        auto early = std::dynamic_pointer_cast<WebPage>(model->webView.lock());
        ASSERT_TRUE(early);
        // Held, so that a fresh view cannot take its place in memory.
        auto const earlyView = GObjectPtr<WebKitWebView>::retain(early->view());
        if (changed) {
            model->setCloudBase("https://second.example.invalid");
            model->incrementWebGeneration();
        }
        showRootView();
        ASSERT_TRUE(waitForScreen("web-container"));
        auto* view = WEBKIT_WEB_VIEW(webViewOf(content()));
        EXPECT_EQ(view == earlyView.get(), !changed);
        std::optional<std::string> base;
        ASSERT_TRUE(waitFor([&] { return (base = evaluate(view, "window.__VANTREL__?.base ?? ''")) && !base->empty(); }));
        EXPECT_EQ(*base, changed ? "https://second.example.invalid" : "https://first.example.invalid");
    }
};

TEST_F(EarlyContainerTest, IsShownWhenNothingChanged)
{
    showAfter(false);
}

TEST_F(EarlyContainerTest, GivesWayToAFreshOneWhenWhatThePageIsGivenChanged)
{
    showAfter(true);
}

} // namespace
} // namespace vantrel::testing
