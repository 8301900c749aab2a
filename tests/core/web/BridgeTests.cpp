/*
 * Drives the bridge that carries messages from a web page to the app model, and checks the
 * decision functions for navigation, responses and download names. The fixture connects a real
 * model with a recording host and a recording page. Messages enter through receive() behind the
 * bridge's own mark, and their effects are read back from the model, the host, the bridge's
 * callbacks or the scripts the page was asked to run. The tests after the fixture's need no bridge
 * and compare returned values directly.
 */
#include "core/app/AppModel.h"
#include "core/platform/Preferences.h"
#include "core/web/Bridge.h"
#include "core/web/BridgeRequest.h"
#include "core/web/NavigationPolicy.h"
#include "support/RecordingPage.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

// Keeps the last appearance it was given, so a test can tell "never set", the empty optional, from
// a chosen one. No window exists here, so present() has nothing to do.
struct RecordingHost : AppHost {
    std::optional<Appearance> current;
    std::optional<Appearance> appearance() const override { return current; }
    void setAppearance(std::optional<Appearance> appearance) override { current = appearance; }
    void present() override { }
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host is installed before the model is made, and the model before the bridge, which
        // is built on the model's webHost().
        AppModel::setHost(&host);
        model = std::make_unique<AppModel>();
        // Starting in cloud mode makes the later change to local a real one, and shows that a
        // refused mode leaves the old one in place.
        model->finishOnboarding(AppMode::cloud);
        bridge = std::make_unique<Bridge>(model->webHost(), page, services);
    }
    // The host is a member of this fixture and dies with it, so the static pointer is cleared
    // first. Model and bridge are destroyed only after this, with no host set.
    void TearDown() override { AppModel::setHost(nullptr); }

    // The mark stands directly before the JSON with nothing between them; receive() drops a
    // message in any other form.
    void post(json const& message) { bridge->receive(bridge->senderMark() + message.dump()); }

    // Members are destroyed in reverse order, so the bridge goes first and the host last. Keep the
    // bridge below everything it is built from.
    RecordingHost host;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    NativeServices services;
    std::unique_ptr<Bridge> bridge;
};

} // namespace

TEST_F(BridgeTest, EachMessageTypeActsOnTheModel)
{
    post({ { "type", "route" }, { "path", "/boards?x=1" } });
    EXPECT_EQ(model->lastPath, "/boards?x=1");

    post({ { "type", "theme" }, { "theme", "dark" } });
    // One theme message has two effects: the host changes its appearance at once, and the choice
    // is stored in the shared preferences.
    EXPECT_EQ(host.current, Appearance::dark);
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::webTheme), "dark");

    // Read once before both mode messages. The unknown "team" must change neither mode nor
    // generation, so after "local" the counter stands exactly one higher.
    auto generation = model->webGeneration.get();
    post({ { "type", "setMode" }, { "mode", "team" } });
    EXPECT_EQ(model->mode.get(), AppMode::cloud);
    post({ { "type", "setMode" }, { "mode", "local" } });
    EXPECT_EQ(model->mode.get(), AppMode::local);
    EXPECT_EQ(model->webGeneration.get(), generation + 1);

    int opened = 0;
    model->openSettingsAction = [&] { ++opened; };
    post({ { "type", "openSettings" } });
    EXPECT_EQ(opened, 1);

    // Separate counters show that each message reaches its own callback: if both went to one of
    // them, the counts would be 2 and 0.
    int drags = 0, doubleClicks = 0;
    bridge->onDrag = [&] { ++drags; };
    bridge->onTitlebarDoubleClick = [&] { ++doubleClicks; };
    post({ { "type", "drag" } });
    post({ { "type", "titlebarDoubleClick" } });
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(doubleClicks, 1);

    // The reference engine restarts, and only once it is up does the web view's identity move on.
    generation = model->webGeneration.get();
    post({ { "type", "restartEngine" } });
    // Checked before the main loop runs again, so a generation that moved on as soon as the
    // message arrived would fail here.
    EXPECT_EQ(model->webGeneration.get(), generation);
    ASSERT_TRUE(runMainLoopUntil([&] { return model->webGeneration.get() == generation + 1; }, std::chrono::seconds(60)));
    EXPECT_NE(model->engine.readyInfo(), nullptr);
}

TEST_F(BridgeTest, MalformedMessagesAreIgnored)
{
    // Each body is sent with the right mark, so it is the content that is refused: JSON that is no
    // object, a type that is missing, unknown or no string, a field that is missing or of the
    // wrong kind, and text that is no JSON.
    std::vector<std::string> const bodies = {
        R"("route")", "[1,2]", "null", R"({"path":"/x"})", R"({"type":7,"path":"/x"})",
        R"({"type":"route","path":42})", R"({"type":"route"})", R"({"type":"theme","theme":null})",
        R"({"type":"setMode","mode":1})", R"({"type":"nonsense"})", "not json",
    };
    for (auto const& body : bodies)
        bridge->receive(bridge->senderMark() + body);
    // These are the values the fixture starts with. The empty script list adds that the page gets
    // no error back for such messages either.
    EXPECT_EQ(model->lastPath, "/");
    EXPECT_EQ(host.current, std::nullopt);
    EXPECT_EQ(model->mode.get(), AppMode::cloud);
    EXPECT_TRUE(page->scripts.empty());
}

TEST_F(BridgeTest, MessagesWithoutTheMarkAreDropped)
{
    json const route = { { "type", "route" }, { "path", "/stolen" } };
    // The mark has 48 characters. Cut to 47 and followed by the route, its last place is taken by
    // the "{" of the JSON. With "0" after it the mark itself fits, but the rest then begins with
    // "0{" and does not parse. A blank in front, or the mark as a JSON member, fails because the
    // mark has to be the very start.
    std::vector<std::string> const envelopes = {
        route.dump(),
        "",
        bridge->senderMark().substr(0, 47),
        bridge->senderMark().substr(0, 47) + route.dump(),
        std::string(bridge->senderMark().size(), '0') + route.dump(),
        bridge->senderMark() + "0" + route.dump(),
        " " + bridge->senderMark() + route.dump(),
        json { { "mark", bridge->senderMark() }, { "message", route } }.dump(),
    };
    for (auto const& envelope : envelopes)
        bridge->receive(envelope);
    EXPECT_EQ(model->lastPath, "/");

    // A second bridge on the same model and page has a mark of its own, and does not accept the
    // first one's.
    Bridge other(model->webHost(), page, services);
    EXPECT_NE(other.senderMark(), bridge->senderMark());
    EXPECT_EQ(bridge->senderMark().size(), 48u);
    other.receive(bridge->senderMark() + route.dump());
    EXPECT_EQ(model->lastPath, "/");
}

TEST_F(BridgeTest, RequestsWithoutAnIdOrActionGetNoReplyAndUnknownActionsGetAnError)
{
    // A reply is addressed by its id, so without one, or with a number such as 5, none can be
    // sent. A request with an id but no action stays unanswered too.
    post({ { "type", "files" }, { "action", "pickFolder" } });
    post({ { "type", "agents" }, { "id", "a1" } });
    post({ { "type", "files" }, { "id", 5 }, { "action", "rename" } });
    EXPECT_TRUE(page->scripts.empty());

    post({ { "type", "files" }, { "id", "f1" }, { "action", "rename" } });
    post({ { "type", "agents" }, { "id", "a2" }, { "action", "dance" } });
    ASSERT_EQ(page->scripts.size(), 2u);
    // The whole script is written out once. The arguments id, result and error travel as a JSON
    // array inside a string literal that the page parses again, and the call is skipped while the
    // page has no reply function. Other tests compare only the values, through replyValues().
    EXPECT_EQ(page->scripts[0],
        R"JS((function(a){var f=window.__VANTREL_NATIVE_REPLY__;if(f)f(a[0],a[1],a[2]);})(JSON.parse("[\"f1\",null,\"Unknown file action: rename\"]"));)JS");
    EXPECT_EQ(replyValues(page->scripts[1]), json::parse(R"(["a2",null,"Unknown agents action: dance"])"));
}

TEST_F(BridgeTest, PluggedServicesGetTheRequestAndTheSendingPage)
{
    json seen;
    // Set after SetUp() has built the bridge, so the bridge has to see changes made to the
    // services later.
    services.files = [&](json const& request, std::weak_ptr<Page> sender) {
        seen = request;
        reply(sender, request["id"].get<std::string>(), { { "path", "/tmp/x" } });
    };
    post({ { "type", "files" }, { "id", "r1" }, { "action", "pickFolder" } });
    EXPECT_EQ(seen["action"], "pickFolder");
    ASSERT_EQ(page->scripts.size(), 1u);
    EXPECT_EQ(replyValues(page->scripts[0]), json::parse(R"(["r1",{"path":"/tmp/x"},null])"));
}

TEST(BridgeReply, UnencodablePayloadsAnswerWithAnErrorAndGonePagesGetNothing)
{
    // A payload that is no text still answers the request, with an error.
    auto const unencodable = BridgeScripts::reply("id", std::string("\xff\xfe"), std::nullopt);
    ASSERT_TRUE(unencodable);
    EXPECT_EQ(replyValues(*unencodable), json::parse(R"(["id",null,"The answer could not be passed to the page."])"));
    auto page = std::make_shared<RecordingPage>();
    // The weak pointer does not keep the page alive: after the reset it is expired, which is the
    // state a slow service meets when its page has closed.
    std::weak_ptr<Page> weak = page;
    page.reset();
    reply(weak, "id", nullptr); // nothing to run it in, and nothing breaks
    // No paths means no script at all, not an event with an empty list. With paths, the quote in
    // /d"e has to be escaped, or it would end the string early.
    EXPECT_EQ(BridgeScripts::filesDropped({}), std::nullopt);
    EXPECT_EQ(BridgeScripts::filesDropped({ "/a b/c.csv", "/d\"e" }),
        R"JS(window.dispatchEvent(new CustomEvent('vantrel:files-dropped',{detail:{"paths":["/a b/c.csv","/d\"e"]}}));)JS");
}

TEST(NavigationPolicyTable, DecidesEachKindOfNavigation)
{
    using namespace NavigationPolicy;
    struct Case {
        Navigation navigation;
        Verdict verdict;
    };
    std::vector<Case> const cases = {
        { { "", Kind::other, {} }, Verdict::allow },
        { { "vantrel-app://app/boards", Kind::linkClicked, {} }, Verdict::allow },
        { { "about:blank", Kind::other, {} }, Verdict::allow },
        { { "data:text/html,hi", Kind::other, {} }, Verdict::allow },
        { { "blob:vantrel-app://app/1", Kind::other, {} }, Verdict::allow },
        { { "https://example.com/", Kind::linkClicked, {} }, Verdict::openExternally },
        { { "HTTP://example.com/", Kind::formSubmitted, {} }, Verdict::openExternally },
        { { "mailto:a@example.com", Kind::linkClicked, {} }, Verdict::openExternally },
        { { "mailto:a@example.com", Kind::linkClicked, "https://ads.example/" }, Verdict::cancel },
        { { "ftp://example.com/x", Kind::linkClicked, {} }, Verdict::cancel },
        { { "file:///etc/passwd", Kind::other, {} }, Verdict::cancel },
        { { "https://embed.example/", Kind::other, {} }, Verdict::allow },
        { { "https://embed.example/next", Kind::linkClicked, "https://embed.example/" }, Verdict::allow },
        { { "https://example.com/", Kind::linkClicked, "vantrel-app://app/" }, Verdict::openExternally },
        // With the web process checking the top frame's requests, a link may aim at an app frame.
        { { "https://example.com/", Kind::linkClicked, {}, true }, Verdict::allow },
        { { "https://example.com/", Kind::formSubmitted, {}, true }, Verdict::allow },
        { { "mailto:a@example.com", Kind::linkClicked, {}, true }, Verdict::openExternally },
        { { "ftp://example.com/x", Kind::linkClicked, {}, true }, Verdict::cancel },
    };
    for (auto const& c : cases)
        EXPECT_EQ(navigationDecision(c.navigation), c.verdict) << c.navigation.uri;

    // None of these requests yields a window of the app: web and mail addresses are handed out,
    // the app's own address and a script are cancelled.
    EXPECT_EQ(newWindowDecision("https://example.com"), Verdict::openExternally);
    EXPECT_EQ(newWindowDecision("mailto:x@example.com"), Verdict::openExternally);
    EXPECT_EQ(newWindowDecision("vantrel-app://app/x"), Verdict::cancel);
    EXPECT_EQ(newWindowDecision("javascript:alert(1)"), Verdict::cancel);

    EXPECT_EQ(responseDecision({ "vantrel-app://app/", true, true, false, {}, false }), Verdict::allow);
    EXPECT_EQ(responseDecision({ "https://x.example/", true, true, false, {}, false }), Verdict::openExternally);
    EXPECT_EQ(responseDecision({ "https://x.example/r.csv", true, true, true, {}, false }), Verdict::download);
    EXPECT_EQ(responseDecision({ "https://x.example/a.zip", true, false, false, {}, false }), Verdict::download);
    EXPECT_EQ(responseDecision({ "https://x.example/", false, true, false, {}, false }), Verdict::allow);
    EXPECT_EQ(responseDecision({ "https://x.example/a.zip", false, false, false, {}, false }), Verdict::download);
    // An outside page's frames save a file only after a click; the app's own frames always do.
    std::string const outside = "https://x.example/page.html";
    EXPECT_EQ(responseDecision({ "https://x.example/a.zip", false, false, false, outside, false }), Verdict::refuseDownload);
    EXPECT_EQ(responseDecision({ "https://x.example/a.zip", false, false, false, outside, true }), Verdict::download);
    EXPECT_EQ(responseDecision({ "https://x.example/a.zip", false, false, false, "vantrel-app://app/", false }), Verdict::download);
    // Only downloads are refused without a click. A document that can be shown is still allowed in
    // the same outside page.
    EXPECT_EQ(responseDecision({ "https://x.example/page.html", false, true, false, outside, false }), Verdict::allow);
}

TEST(DownloadNames, CountUpFromTwoKeepingTheExtension)
{
    std::set<std::string> existing;
    // The check for taken names is passed in, so no file is touched. It holds the set by
    // reference, and each new assignment to it below changes the next answer.
    auto taken = [&](std::filesystem::path const& path) { return existing.count(path.filename().string()) > 0; };
    std::filesystem::path folder = "/downloads";
    EXPECT_EQ(downloadDestination(folder, "report.csv", taken), folder / "report.csv");
    existing = { "report.csv" };
    EXPECT_EQ(downloadDestination(folder, "report.csv", taken), folder / "report 2.csv");
    existing = { "report.csv", "report 2.csv" };
    EXPECT_EQ(downloadDestination(folder, "report.csv", taken), folder / "report 3.csv");
    existing = { "notes" };
    EXPECT_EQ(downloadDestination(folder, "notes", taken), folder / "notes 2");
    existing = { "download" };
    // An empty name becomes "download" first and is then counted up like any other name.
    EXPECT_EQ(downloadDestination(folder, "", taken), folder / "download 2");
    existing = {};
    // Only the last part of a suggested name is used, so the result stays directly inside the
    // folder.
    EXPECT_EQ(downloadDestination(folder, "../../.bashrc", taken), folder / ".bashrc");
    EXPECT_EQ(downloadDestination(folder, "archive.tar.gz", taken), folder / "archive.tar.gz");
    existing = { "archive.tar.gz" };
    // The number goes before the last extension only: archive.tar.gz splits into "archive.tar" and
    // ".gz".
    EXPECT_EQ(downloadDestination(folder, "archive.tar.gz", taken), folder / "archive.tar 2.gz");
}
