/*
 * Checks the two ways a page talks to the program: the vantrel-app scheme that serves its files,
 * and the script bridge that carries messages out and replies back. Pages are written to the web
 * root before the view opens, and results are read from three places: the values a page script
 * returns, the model's fields, and the list of received messages. Messages are handled in the
 * order they are posted, so several tests post one known message last and wait for it before
 * looking at what came earlier.
 */
#include "WebFixture.h"

#include "core/platform/Preferences.h"
#include "core/web/BridgeRequest.h"

#include <webkit/webkit.h>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

// Compared whole with the body of a fetched route, so a script added to the served text itself
// would show up as a difference.
constexpr char plainPage[] = "<!doctype html><html><head><title>app</title></head><body><main id=main>app</main></body></html>";

// This class and the next add nothing to the fixture; they sort the tests into two groups by name.
class SchemeTest : public WebFixture {};
class BridgeScriptTest : public WebFixture {};

} // namespace

TEST_F(SchemeTest, FetchSeesStatusBodyAndTheFourHeaders)
{
    page("index.html", plainPage);
    page("assets/app.js", "export const x = 1;\n");
    page("notes.txt", "the notes");
    // The content is no real image and the extension is in capitals, so the type has to come from
    // the name, whatever its case.
    page("Logo.PNG", "not really a png");
    page("manual.pdf", "%PDF-1.4 nothing");
    page("data.zzqx", "??");
    open();

    // Fetches run one after another inside the page, so the answers are what a script there really
    // sees. The body is also measured in encoded bytes, because Content-Length counts bytes and
    // not characters.
    json answers = call(R"JS(
        const paths = ['/', '/settings/engine', '/assets/missing.js', '/../../notes.txt', '/Logo.PNG', '/manual.pdf', '/data.zzqx', '/assets/app.js'];
        const out = {};
        for (const path of paths) {
            const response = await fetch(path);
            const body = await response.text();
            out[path] = { status: response.status, body, type: response.headers.get('Content-Type'),
                length: response.headers.get('Content-Length'), cache: response.headers.get('Cache-Control'),
                cors: response.headers.get('Access-Control-Allow-Origin'), bytes: new TextEncoder().encode(body).length };
        }
        out.origin = location.origin;
        out.secure = window.isSecureContext;
        return out;
    )JS");
    ASSERT_TRUE(answers.is_object()) << answers.dump();
    EXPECT_EQ(answers["origin"], "vantrel-app://app");
    EXPECT_EQ(answers["secure"], true);

    // No file exists for /settings/engine, yet it gets the index page with status 200, which lets
    // the app's own routes be loaded directly.
    for (auto const* route : { "/", "/settings/engine" }) {
        EXPECT_EQ(answers[route]["status"], 200) << route;
        EXPECT_EQ(answers[route]["body"], plainPage) << route;
        EXPECT_EQ(answers[route]["type"], "text/html; charset=utf-8") << route;
    }
    // A missing path with a file extension is a real 404, unlike a route. Otherwise a script tag
    // would receive HTML.
    auto const& missing = answers["/assets/missing.js"];
    EXPECT_EQ(missing["status"], 404);
    EXPECT_EQ(missing["body"], "Not found: /assets/missing.js");
    EXPECT_EQ(missing["type"], "text/plain; charset=utf-8");
    // The text is 29 bytes long: 11 for 'Not found: ' and 18 for the path.
    EXPECT_EQ(missing["length"], std::to_string(missing["bytes"].get<int>()));
    EXPECT_EQ(missing["cache"], "no-cache");
    EXPECT_EQ(missing["cors"], "vantrel-app://app");

    // The URL parser removes the dot segments before the request is made, so this asks for
    // /notes.txt in the web root.
    EXPECT_EQ(answers["/../../notes.txt"]["body"], "the notes");
    EXPECT_EQ(answers["/Logo.PNG"]["type"], "image/png");
    EXPECT_EQ(answers["/manual.pdf"]["type"], "application/pdf");
    // An extension with no known type falls back to plain bytes.
    EXPECT_EQ(answers["/data.zzqx"]["type"], "application/octet-stream");
    // The script is 19 characters and a newline, which makes 20 bytes.
    EXPECT_EQ(answers["/assets/app.js"]["length"], "20");
    EXPECT_EQ(answers["/assets/app.js"]["cache"], "no-cache");
}

TEST_F(SchemeTest, LastPathWithoutSlashLoadsThatRoute)
{
    page("index.html", plainPage);
    model->lastPath = "settings";
    open();
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "vantrel-app://app/settings");
    EXPECT_TRUE(model->webView.lock());
}

TEST_F(SchemeTest, DismantlingUnlinksTheModelAndStopsListening)
{
    page("index.html", plainPage);
    open();
    EXPECT_TRUE(model->webView.lock());
    // The extra reference keeps the web view alive after dismantling, so that a page script can
    // still try to post.
    GtkWidget* widget = GTK_WIDGET(g_object_ref(container->widget()));
    container->dismantle();
    EXPECT_FALSE(model->webView.lock());
    // The page is still running and posts a route. If the container were still listening, the last
    // path would become /after.
    run("window.webkit.messageHandlers.vantrel.postMessage({type:'route', path:'/after'})");
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(model->lastPath, "/");
    // The container goes first, and the test's own reference is dropped last.
    container.reset();
    g_object_unref(widget);
}

TEST_F(BridgeScriptTest, EveryMessageTypeReachesTheModel)
{
    page("index.html", plainPage);
    open();
    int drags = 0, doubleClicks = 0, settings = 0;
    // The bridge belongs to the container, so its callbacks can be set only once the view is open.
    container->bridge().onDrag = [&] { ++drags; };
    container->bridge().onTitlebarDoubleClick = [&] { ++doubleClicks; };
    model->openSettingsAction = [&] { ++settings; };

    // Mixes good messages with three bad ones: a path that is a number, a bare string and an
    // unknown type. None of them may stop the messages that follow, and /done at the end shows
    // that all have been gone through.
    run(R"JS(
        const post = m => window.webkit.messageHandlers.vantrel.postMessage(m);
        post({ type: 'route', path: '/boards/42' });
        post({ type: 'theme', theme: 'dark' });
        post({ type: 'setMode', mode: 'team' });
        post({ type: 'drag' });
        post({ type: 'titlebarDoubleClick' });
        post({ type: 'route', path: 7 });
        post('route');
        post({ type: 'unknown' });
        window.__VANTREL_NATIVE__.openSettings();
        window.__VANTREL_NATIVE__.setMode('local');
        post({ type: 'route', path: '/done' });
    )JS");
    ASSERT_TRUE(runMainLoopUntil([&] { return model->lastPath == "/done"; }));
    EXPECT_EQ(host.current, Appearance::dark);
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::webTheme), "dark");
    // The mode was set to team first and to local afterwards through the page's native object, so
    // the later call decides.
    EXPECT_EQ(model->mode.get(), AppMode::local);
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_EQ(settings, 1);
    // The three are /boards/42, the numeric path and /done. The list records what was posted, even
    // when the model ignores it; the bare string has no type and is not counted.
    EXPECT_EQ(messages("route").size(), 3u);
}

TEST_F(BridgeScriptTest, RequestsWithoutIdGetNoReplyAndUnknownActionsAnError)
{
    page("index.html", R"(<!doctype html><script>
        window.replies = [];
        window.__VANTREL_NATIVE_REPLY__ = (id, payload, error) => replies.push([id, payload, error]);
    </script>)");
    open();
    // The first message has no id and the second no action, so neither gets a reply. The other two
    // name actions their services do not know.
    run(R"JS(
        const post = m => window.webkit.messageHandlers.vantrel.postMessage(m);
        post({ type: 'files', action: 'pickFolder' });
        post({ type: 'agents', id: 'no-action' });
        post({ type: 'files', id: 'f1', action: 'rename' });
        post({ type: 'agents', id: 'a1', action: 'dance' });
    )JS");
    // Waits for at least two and then a little longer, so a reply too many ends up in the array
    // and fails the exact comparison.
    ASSERT_TRUE(waitFor("replies.length >= 2"));
    runMainLoopFor(std::chrono::milliseconds(200));
    json replies = call("return replies;");
    EXPECT_EQ(replies, json::parse(R"([["f1",null,"Unknown file action: rename"],["a1",null,"Unknown agents action: dance"]])"));
}

// A reply reaches the page as the very value the service answered, whatever its text holds.
TEST_F(BridgeScriptTest, RepliesReachThePageAsTheValuesTheServicesAnswered)
{
    json const payloads = json::array({
        R"(quotes " ' ` and back\slashes \" \u0041)",
        "</script><script>window.escaped = true;</script>",
        "line\nbreaks\r\n\u2028and\u2029separators\ttabs\u0001",
        "\xF0\x9F\x98\x80 \xC3\xA9",
        json::object({ { "paths", json::array({ "/a b/c.csv", "/d\"e" }) }, { "nested", json::array({ json::array({ 1, 2.5, -3e-7 }), nullptr, true }) } }),
        9007199254740991,
        json::array(),
    });
    page("index.html", R"(<!doctype html><script>
        window.replies = [];
        window.__VANTREL_NATIVE_REPLY__ = (id, payload, error) => replies.push([id, payload, error]);
    </script>)");
    // The id is the index of the payload, so each reply can be matched with its value. The first
    // one carries a payload and an error together, to show that neither displaces the other.
    services.files = [&](json const& request, std::weak_ptr<Page> sender) {
        std::size_t const index = std::stoul(request["id"].get<std::string>());
        reply(sender, request["id"].get<std::string>(), payloads[index], index == 0 ? std::optional<std::string>("and \"an\" error") : std::nullopt);
    };
    open();
    run("for (let i = 0; i < " + std::to_string(payloads.size()) + "; i++) window.webkit.messageHandlers.vantrel.postMessage({ type: 'files', id: String(i), action: 'x' });");
    ASSERT_TRUE(waitFor("replies.length === " + std::to_string(payloads.size())));
    json const replies = call("return replies;");
    ASSERT_EQ(replies.size(), payloads.size());
    for (std::size_t index = 0; index < payloads.size(); ++index) {
        EXPECT_EQ(replies[index][0], std::to_string(index));
        EXPECT_EQ(replies[index][1], payloads[index]) << payloads[index].dump();
        // A reply without an error must give the page null, not undefined or an empty string.
        EXPECT_EQ(replies[index][2], index == 0 ? json("and \"an\" error") : json(nullptr));
    }
    // The second payload would set this variable if its text were ever run as markup.
    EXPECT_EQ(call("return window.escaped === undefined;"), true);
}

TEST_F(BridgeScriptTest, FramesCannotPostForTheApp)
{
    LoopbackServer server;
    // The cross-origin frame posts through its own handler, then tells the app it has.
    server.serve("/frame.html", { "text/html", R"(<!doctype html><script>
        try { window.webkit.messageHandlers.vantrel.postMessage({ type: 'files', id: 'cross-origin', action: 'x' }); } catch (e) {}
        try { window.webkit.messageHandlers.vantrel.postMessage({ mark: 'guess', message: { type: 'files', id: 'forged', action: 'x' } }); } catch (e) {}
        parent.postMessage('posted', '*');
    </script>)", {} });
    // Sharing the app's origin is not enough: this frame's request must go unanswered too.
    page("same.html", R"(<!doctype html><script>
        window.webkit.messageHandlers.vantrel.postMessage({ type: 'files', id: 'same-origin', action: 'x' });
        parent.postMessage('posted', '*');
    </script>)");
    page("index.html", R"(<!doctype html><script>
        window.replies = [];
        window.posted = 0;
        window.__VANTREL_NATIVE_REPLY__ = (id) => replies.push(id);
        window.addEventListener('message', () => { posted++; });
    </script><body></body>)");
    open();
    run("const a = document.createElement('iframe'); a.src = '" + server.url("/frame.html") + "'; document.body.appendChild(a);"
        "const b = document.createElement('iframe'); b.src = '/same.html'; document.body.appendChild(b);");
    // Both frames report after their attempts, so nothing from them is still to be posted when the
    // app sends its own request.
    ASSERT_TRUE(waitFor("posted === 2"));
    // Posted last, so that by the time its reply is back, a reply to an earlier frame request
    // would be in the list as well.
    run("window.webkit.messageHandlers.vantrel.postMessage({ type: 'files', id: 'app', action: 'x' })");
    ASSERT_TRUE(waitFor("replies.includes('app')"));
    EXPECT_EQ(call("return replies;"), json::array({ "app" }));
    // Shows that the cross-origin frame really loaded, so its silence means something.
    EXPECT_EQ(server.requests("/frame.html"), 1);
}

TEST_F(BridgeScriptTest, RoutesThemesAndTitleStripPresses)
{
    // Fixed positions let the presses below hit known places: the bar covers the top 80 pixels,
    // and the block under it starts at 200.
    page("index.html", R"(<!doctype html><html><body style="margin:0">
        <div class="topbar" style="position:absolute;top:0;left:0;right:0;height:80px">
          <button id="strip-button" style="position:absolute;top:4px;left:300px">B</button>
          <span id="bar-text" style="position:absolute;top:50px;left:40px">title</span>
          <a id="bar-link" href="#" style="position:absolute;top:50px;left:200px">link</a>
        </div>
        <div id="below" style="position:absolute;top:200px;left:0;width:100px;height:50px">x</div>
        <input id="field">
    </body></html>)");
    open();

    // Both history calls must be reported, and with the query: the path kept is /boards?x=1.
    run("history.pushState({}, '', '/boards?x=1');");
    ASSERT_TRUE(runMainLoopUntil([&] { return model->lastPath == "/boards?x=1"; }));
    run("history.replaceState({}, '', '/boards/7');");
    ASSERT_TRUE(runMainLoopUntil([&] { return model->lastPath == "/boards/7"; }));

    // Drops earlier messages so that the counts below start from zero.
    received.clear();
    // Three changes give two messages: setting dark a second time changes nothing, and removing
    // the attribute reads as system. The pauses keep the changes apart.
    run("document.documentElement.setAttribute('data-theme', 'dark');");
    runMainLoopFor(std::chrono::milliseconds(100));
    run("document.documentElement.setAttribute('data-theme', 'dark');");
    runMainLoopFor(std::chrono::milliseconds(100));
    run("document.documentElement.removeAttribute('data-theme');");
    ASSERT_TRUE(runMainLoopUntil([&] { return messages("theme").size() == 2; }));
    EXPECT_EQ(messages("theme")[0]["theme"], "dark");
    EXPECT_EQ(messages("theme")[1]["theme"], "system");

    // One simulated mouse press and the message types it should cause. The detail field is the
    // click count, so 2 marks the second press of a double click.
    struct Press {
        std::string target;
        int x, y, detail;
        std::vector<std::string> posted;
    };
    // An empty patch of the bar or its text starts a drag, and a second press there counts as a
    // double click instead. The button and the link keep their presses although they lie in the
    // bar, and a press below it does nothing.
    std::vector<Press> const presses = {
        { "strip-button", 305, 10, 1, {} },
        { "body", 600, 20, 1, { "drag" } },
        { "body", 600, 20, 2, { "titlebarDoubleClick" } },
        { "bar-text", 45, 55, 1, { "drag" } },
        { "bar-link", 205, 55, 1, {} },
        { "below", 10, 210, 1, {} },
    };
    for (auto const& press : presses) {
        received.clear();
        std::string element = press.target == "body" ? "document.querySelector('.topbar')" : "document.getElementById('" + press.target + "')";
        // A route message follows the press in the same script. It marks the end of that press, so
        // a case that should post nothing needs no fixed waiting time.
        run(element + ".dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, clientX: "
            + std::to_string(press.x) + ", clientY: " + std::to_string(press.y) + ", detail: " + std::to_string(press.detail) + " }));"
            "window.webkit.messageHandlers.vantrel.postMessage({ type: 'route', path: '/pressed' });");
        ASSERT_TRUE(runMainLoopUntil([&] { return !messages("route").empty(); })) << press.target;
        std::vector<std::string> posted;
        for (auto const& message : received) {
            if (message["type"] != "route")
                posted.push_back(message["type"]);
        }
        EXPECT_EQ(posted, press.posted) << press.target << " detail " << press.detail;
    }

    // Ctrl+, never reaches the page; with Shift it does.
    json keys = call(R"JS(
        const seen = [];
        document.addEventListener('keydown', e => seen.push((e.shiftKey ? 'shift+' : '') + e.key));
        const field = document.getElementById('field');
        field.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true }));
        field.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, shiftKey: true, bubbles: true }));
        field.dispatchEvent(new KeyboardEvent('keydown', { key: ',', bubbles: true }));
        return seen;
    )JS");
    // Events sent from a script are delivered before dispatchEvent returns, so the list is
    // complete here. Of three keydowns, the one with Ctrl alone is missing.
    EXPECT_EQ(keys, json::array({ "shift+,", "," }));

    // The bridge script a second time changes nothing: one route message per push.
    run(container->bridge().script());
    received.clear();
    run("history.pushState({}, '', '/again');");
    ASSERT_TRUE(runMainLoopUntil([&] { return model->lastPath == "/again"; }));
    runMainLoopFor(std::chrono::milliseconds(200));
    // History calls wrapped twice by a second run of the script would have reported this push
    // twice.
    EXPECT_EQ(messages("route").size(), 1u);

    // A rebuilt view reopens the route.
    container->dismantle();
    // The old view has to leave the window before the container is dropped and a new one opened.
    // The model outlives both, and its last path, /again, is where the new view starts.
    gtk_window_set_child(window, nullptr);
    container.reset();
    open();
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "vantrel-app://app/again");
    // Joins four facts into one string, so a failure shows them together: the page keeps the
    // shell-mac class and its 28px inset while the platform reads linux.
    EXPECT_EQ(call("return document.documentElement.className + '|' + !!document.getElementById('vantrel-shell-mac') + '|' "
                   "+ document.documentElement.style.getPropertyValue('--titlebar-inset') + '|' + window.__VANTREL__.platform;"),
        "shell-mac|true|28px|linux");
}

TEST_F(SchemeTest, APreparedViewIsTakenByTheFirstContainerAndLeavesNoHistory)
{
    page("index.html", plainPage);
    // prepare takes no arguments, so the web root reaches it through the environment.
    ScopedEnvironment variable("VANTREL_WEB_DIR", webRoot.c_str());
    WebContainer::prepare();
    // Gives the prepared view time to load before a container takes it.
    runMainLoopFor(std::chrono::milliseconds(300));
    open();
    // A length of 1 means that the preparation left no entry of its own to go back to, and the
    // object shows that the injected script ran in this document.
    EXPECT_EQ(call("return typeof window.__VANTREL__ + ' ' + history.length;"), "object 1");
    EXPECT_FALSE(webkit_web_view_can_go_back(view()));
}

TEST_F(SchemeTest, ATopFrameOutsideTheAppGetsNeitherTheTokenNorTheMark)
{
    page("index.html", plainPage);
    model->setCloudBase("https://cloud.example.invalid");
    open();
    // Establishes that the object exists in the app's document, so that its absence further down
    // is a real change.
    EXPECT_EQ(call("return window.__VANTREL__.base;"), "https://cloud.example.invalid");
    run("location.href = 'about:blank';");
    ASSERT_TRUE(waitFor("location.href === 'about:blank'"));
    // typeof is used because it gives 'undefined' for a missing global, where naming it directly
    // would throw.
    EXPECT_EQ(call("return typeof window.__VANTREL__ + ' ' + typeof window.__VANTREL_NATIVE__;"), "undefined undefined");
}
