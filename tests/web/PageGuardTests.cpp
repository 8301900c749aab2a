/*
 * Loads small pages into a live WebKit view and checks what the guard around it lets through:
 * dialogs, scripts, new windows, downloads and navigations of the top frame. A test writes its
 * pages first, opens the view, then acts on it through page scripts and waits for a visible
 * result. Addresses handed to the desktop end up in a recorded list, and local servers count the
 * requests they get, so a test can tell an address that was handed over from one that was fetched.
 * Claims that something does not happen are checked after a short extra run of the main loop.
 */
#include "WebFixture.h"

#include "core/runtime/Files.h"
#include "core/web/BridgeRequest.h"

#include <webkit/webkit.h>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

// The script sits ahead of the body so that the list and the reply function exist before a test
// posts anything. Each reply is kept as a triple, so a refusal reads as id, null, error text.
constexpr char replyingPage[] = R"(<!doctype html><script>
    window.replies = [];
    window.__VANTREL_NATIVE_REPLY__ = (id, payload, error) => replies.push([id, payload, error]);
</script><body></body>)";

// Adds a recording desktop handler to the web fixture, and two checks built on it and on the
// widget tree.
class PageGuardTest : public WebFixture {
protected:
    void SetUp() override
    {
        // inode/directory is the type of a folder, which lets the download test see a folder being
        // opened. ftp is left out of the list on purpose of the window test, which expects no ftp
        // address to be recorded.
        installRecordingHandler({ "x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto", "inode/directory" });
        WebFixture::SetUp();
    }

    // Runs the main loop until the recorded list holds the address, since the hand-over happens
    // outside the test's own call. The match is on the whole string, so a differing slash or query
    // counts as another address.
    bool handled(std::string const& address)
    {
        return runMainLoopUntil([&] {
            auto all = handledAddresses();
            return std::find(all.begin(), all.end(), address) != all.end();
        });
    }

    // Nothing of WebKit's own (an authentication or script dialog) has been put over the page.
    bool nothingOverThePage()
    {
        // Walks the direct children of the web view, where a widget laid over the page would hang,
        // and does not descend further.
        for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view())); child; child = gtk_widget_get_next_sibling(child)) {
            // The runtime type name is compared as text, so no header for the dialog's class is
            // needed. A part of the name is enough, but its case must match.
            if (std::string(G_OBJECT_TYPE_NAME(child)).find("Dialog") != std::string::npos)
                return false;
        }
        return true;
    }
};

} // namespace

TEST_F(PageGuardTest, AChallengedFrameLoadsWithoutADialogAndScriptDialogsReturnAtOnce)
{
    LoopbackServer server;
    // The 401 status with a Basic challenge is what makes WebKit ask for credentials. The body is
    // the page shown when none are given.
    server.serve("/private.html", { "text/html", "<!doctype html><p>Sign in first</p>",
                                      { { "WWW-Authenticate", "Basic realm=\"Enter your Vantrel password\"" } }, 401 });
    page("index.html", replyingPage);
    open();

    // The frame's load ends only once the challenge is answered: a dialog would hold it.
    run("window.frameLoaded = false; const frame = document.createElement('iframe'); frame.onload = () => { frameLoaded = true; };"
        "frame.src = '" + server.url("/private.html") + "'; document.body.appendChild(frame);");
    // This has to pass before the widget check below, which would say little while the frame is
    // still loading.
    ASSERT_TRUE(waitFor("frameLoaded"));
    EXPECT_TRUE(nothingOverThePage());
    // Asked once, never again with credentials.
    EXPECT_EQ(server.requests("/private.html"), 1);

    // These three calls block the script until they are answered, so the elapsed time shows
    // whether something waited for a user. Five seconds is a generous limit for a slow machine.
    json answers = call(R"JS(
        const started = Date.now();
        const alerted = alert('hello');
        const confirmed = confirm('sure?');
        const prompted = prompt('name?', 'default');
        return { alerted: alerted === undefined, confirmed, prompted, quick: Date.now() - started < 5000 };
    )JS");
    // These are the answers of a dismissed dialog: false for confirm and null for prompt, not the
    // offered text 'default'.
    EXPECT_EQ(answers, json::parse(R"({"alerted":true,"confirmed":false,"prompted":null,"quick":true})"));
    EXPECT_TRUE(nothingOverThePage());

    // A page that asks to confirm leaving is left: the reload goes on.
    run("window.marker = 'old'; window.addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'stay'; });"
        "document.body.click(); location.reload();");
    // The marker lives on the old window, so it can be undefined only in a new document. The ready
    // state then makes sure that document has finished loading.
    ASSERT_TRUE(waitFor("window.marker === undefined && document.readyState === 'complete'"));
    EXPECT_TRUE(nothingOverThePage());
}

TEST_F(PageGuardTest, EveryAppDocumentGetsTheScriptsWhateverItsPath)
{
    page("index.html", replyingPage);
    // Set before the view opens, so that the base is known when the first document gets its
    // scripts.
    model->setCloudBase("https://cloud.example.invalid");
    open();
    // Three spellings of the app's root: no path at all, a query straight after the host, and a
    // slash followed by query and fragment.
    for (std::string const address : { "vantrel-app://app", "vantrel-app://app?tab=2", "vantrel-app://app/?x#y" }) {
        run("location.href = '" + address + "';");
        ASSERT_TRUE(waitFor("window.replies !== undefined && location.href !== 'vantrel-app://app/'")) << address;
        ASSERT_TRUE(waitForDocument()) << address;
        EXPECT_EQ(call("return window.__VANTREL__.base;"), "https://cloud.example.invalid") << address;
        // The built-in file service does not know the action 'look', so it answers with an error,
        // which proves the round trip without touching a file.
        run("window.webkit.messageHandlers.vantrel.postMessage({ type: 'files', id: 'r', action: 'look' });");
        ASSERT_TRUE(waitFor("replies.length === 1")) << address;
        EXPECT_EQ(call("return replies[0];"), json::parse(R"(["r",null,"Unknown file action: look"])")) << address;
        // The test page sets no class of its own, so this value has to come from an injected
        // script.
        EXPECT_EQ(call("return document.documentElement.className;"), "shell-mac") << address;
    }
}

TEST_F(PageGuardTest, ARequestWithLoneSurrogatesGetsItsOneReplyWithItsExactId)
{
    page("index.html", replyingPage);
    std::vector<json> requests;
    // Stands in for the file service and echoes the id it was given. Well-formed UTF-8 cannot hold
    // a lone surrogate, so the page gets its exact id back only if the bridge keeps the original
    // apart from this text.
    services.files = [&](json const& request, std::weak_ptr<Page> sender) {
        requests.push_back(request);
        reply(sender, request["id"].get<std::string>(), { { "ok", true } });
    };
    open();
    // Cut emoji halves: a lone high half, a lone low half, a pair in reverse order, and a whole one.
    run(R"JS(
        const emoji = '\u{1F600}';
        window.ids = ['half' + emoji[0], emoji[1] + 'half', emoji[1] + emoji[0], emoji, 'plain'];
        for (const id of ids)
            window.webkit.messageHandlers.vantrel.postMessage({ type: 'files', id, action: 'look', name: 'a' + emoji[0] + 'b' });
    )JS");
    // Replies are matched to ids by position below, so they must also arrive in the order of the
    // posts.
    ASSERT_TRUE(waitFor("replies.length === ids.length"));
    // Leaves time for a surplus reply, which would then break the length comparison in the next
    // check.
    runMainLoopFor(std::chrono::milliseconds(200));
    // The failure text goes through escape, which writes a lone half as plain ASCII: 'half' plus
    // the high half prints as half%uD83D.
    EXPECT_EQ(call("return replies.length === ids.length && replies.every((r, i) => r[0] === ids[i] && r[1].ok === true);"), true)
        << call("return replies.map(r => escape(r[0]));").dump();
    // The other members read U+FFFD where the halves stood.
    ASSERT_EQ(requests.size(), 5u);
    // The bytes EF BF BD are U+FFFD. The literal is split because b is a hex digit and would
    // otherwise be read as part of the last escape.
    EXPECT_EQ(requests[0]["name"], "a\xEF\xBF\xBD" "b");
    // The fourth id is a complete pair, so it arrives as the ordinary four UTF-8 bytes of U+1F600.
    EXPECT_EQ(requests[3]["id"], "\xF0\x9F\x98\x80");
}

TEST_F(PageGuardTest, WindowsOpenedOutsideAClickStillGoToTheDefaultHandler)
{
    page("index.html", R"(<!doctype html><body><a id="blank" target="_blank" href="https://example.invalid/clicked">x</a></body>)");
    open();
    // Timers and a fetch callback run these calls without a user's click behind them. There are
    // four attempts but three results, because clicking the link returns nothing to record.
    json opened = call(R"JS(
        const results = [];
        await new Promise(done => setTimeout(() => { results.push(window.open('https://example.invalid/timer')); done(); }, 50));
        await fetch('/index.html').then(() => { results.push(window.open('mailto:team@example.invalid')); });
        await new Promise(done => setTimeout(() => { document.getElementById('blank').click(); done(); }, 50));
        await new Promise(done => setTimeout(() => { results.push(window.open('ftp://example.invalid/never')); done(); }, 50));
        return results.map(r => r === null);
    )JS");
    // window.open gives null when no window was made, for the refused ftp address as well as for
    // those handed over.
    EXPECT_EQ(opened, json::array({ true, true, true }));
    for (auto const* address : { "https://example.invalid/timer", "mailto:team@example.invalid", "https://example.invalid/clicked" })
        EXPECT_TRUE(handled(address)) << address;
    runMainLoopFor(std::chrono::milliseconds(300));
    // Exactly three entries means that the ftp address was not handed over and that no other
    // address was handed over twice.
    EXPECT_EQ(handledAddresses().size(), 3u) << ::testing::PrintToString(handledAddresses());
    // The list itself belongs to the caller but the windows in it do not, so g_list_free is
    // enough. The one window expected is the test's own.
    GList* toplevels = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(toplevels), 1u);
    g_list_free(toplevels);
}

TEST_F(PageGuardTest, DownloadLinksToAppFilesSaveThemFromTheWebRoot)
{
    auto downloads = testRoot() / "Downloads";
    std::filesystem::create_directories(downloads);
    // GLib looks up the download folder in this file and caches the answer, so the file must be
    // written before the reload below for the downloads to land under the test root.
    writeFile(userConfigDirectory() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
    g_reload_user_special_dirs_cache();

    page("data/report.csv", "a,b\n1,2\n");
    page("notes.txt", "the notes");
    page("index.html", R"(<!doctype html><body>
        <a id="named" download="saved report.csv" href="/data/report.csv"><span id="inside">report</span></a>
        <a id="plain" download href="/notes.txt">notes</a>
        <a id="outside" download="secret.cnf" href="/../../../etc/ssl/openssl.cnf">outside</a>
        <script>window.marker = 'here';</script></body>)");
    open();

    // Compares the content as well as the name, because a file can exist before all of it is
    // written.
    auto saved = [&](std::string const& name, std::string const& content) {
        return runMainLoopUntil([&] { return std::filesystem::exists(downloads / name) && readFile(downloads / name) == content; });
    };
    run("document.getElementById('named').click();");
    ASSERT_TRUE(saved("saved report.csv", "a,b\n1,2\n"));
    // A click on the link's content counts as a click on the link.
    run("document.getElementById('inside').click();");
    // The first name is taken by now, so the number goes in front of the extension and the earlier
    // file stays as it was.
    ASSERT_TRUE(saved("saved report 2.csv", "a,b\n1,2\n"));
    run("document.getElementById('plain').click();");
    // An empty download attribute suggests no name, so the last part of the address is used.
    ASSERT_TRUE(saved("notes.txt", "the notes"));
    // A link made and clicked by a script, never in the document, is named after its address.
    run("const a = document.createElement('a'); a.href = '/notes.txt'; a.download = 'other.txt'; a.click();");
    // The wanted name other.txt is not used for a link outside the document. The address gives
    // notes.txt, which exists already, hence the 2.
    ASSERT_TRUE(saved("notes 2.txt", "the notes"));
    // Nothing from outside the web root.
    run("document.getElementById('outside').click();");
    // The four saved files, close together, open the folder once.
    ASSERT_TRUE(runMainLoopUntil([&] { return !handledAddresses().empty(); }));
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(handledAddresses(), std::vector<std::string> { downloads.string() });
    // Two reports and two notes make four. A fifth entry would mean that the link out of the web
    // root had saved something.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads), {}), 4);
    // The marker and the address are unchanged, so none of the clicks navigated the page away.
    EXPECT_EQ(call("return window.marker + ' ' + location.href;"), "here vantrel-app://app/");
}

TEST_F(PageGuardTest, TheTopFrameNeverRequestsAnOutsidePageWhileEmbeddedFramesLoad)
{
    LoopbackServer server;
    // Each page reports its own path to its parent, which tells the test which frame has really
    // loaded.
    for (auto const* path : { "/top.html", "/link.html", "/embedded.html", "/named.html", "/from-frame.html" }) {
        server.serve(path, { "text/html", std::string("<!doctype html><script>parent.postMessage('") + path + "', '*')</script>", {} });
    }
    // An embedded page that moves the top frame itself.
    server.serve("/mover.html", { "text/html", "<!doctype html><script>try { top.location.href = '" + server.url("/from-frame.html")
        + "'; } catch (e) {} parent.postMessage('/mover.html', '*');</script>", {} });
    page("index.html", R"(<!doctype html><body>
        <iframe name="panel" src="about:blank"></iframe>
        <a id="named" target="panel" href="HTTP/named.html">in the panel</a>
        <a id="link" href="HTTP/link.html">outside</a>
        <script>
          window.marker = 'still here';
          window.frameMessages = [];
          window.addEventListener('message', e => frameMessages.push(e.data));
        </script></body>)");
    // The raw literal cannot contain the server's address, so HTTP marks its place and is replaced
    // here. The search restarts from the front each time, so an address containing uppercase HTTP
    // would keep the loop going forever.
    std::string index = readFile(webRoot / "index.html");
    for (auto at = index.find("HTTP"); at != std::string::npos; at = index.find("HTTP"))
        index.replace(at, 4, server.url(""));
    page("index.html", index);
    open();

    // A script moves the top frame: the address goes to the browser, the server hears nothing.
    run("location.href = '" + server.url("/top.html") + "';");
    ASSERT_TRUE(handled(server.url("/top.html")));
    // A plain link in the app's document, aimed at the top frame: the same.
    run("document.getElementById('link').click();");
    ASSERT_TRUE(handled(server.url("/link.html")));

    // A frame the app embeds loads, and so does a link aimed at a frame by its name.
    run("const frame = document.createElement('iframe'); frame.src = '" + server.url("/embedded.html") + "'; document.body.appendChild(frame);");
    ASSERT_TRUE(waitFor("frameMessages.includes('/embedded.html')"));
    run("document.getElementById('named').click();");
    ASSERT_TRUE(waitFor("frameMessages.includes('/named.html')"));
    // An embedded page that tries to move the top frame out gets nowhere either (WebKit itself
    // refuses a cross-origin frame that moves the top frame without a click).
    run("const mover = document.createElement('iframe'); mover.src = '" + server.url("/mover.html") + "'; document.body.appendChild(mover);");
    // The message is posted whether or not the assignment threw, so waiting for it proves that the
    // attempt was made before the counts are read.
    ASSERT_TRUE(waitFor("frameMessages.includes('/mover.html')"));

    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(server.requests("/top.html"), 0);
    EXPECT_EQ(server.requests("/link.html"), 0);
    EXPECT_EQ(server.requests("/from-frame.html"), 0);
    // The embedded pages were fetched once each, which shows that the zeros above are not due to a
    // server that cannot be reached.
    EXPECT_EQ(server.requests("/embedded.html"), 1);
    EXPECT_EQ(server.requests("/named.html"), 1);
    auto all = handledAddresses();
    EXPECT_EQ(std::count(all.begin(), all.end(), server.url("/named.html")), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), server.url("/top.html")), 1);
    EXPECT_EQ(call("return window.marker + ' ' + location.href;"), "still here vantrel-app://app/");
}

TEST_F(PageGuardTest, ARedirectOfTheTopFramesDocumentIsStoppedLikeTheDocumentItself)
{
    LoopbackServer api;
    // Needs an address of this machine other than loopback, so the test is skipped where there is
    // none.
    LoopbackServer outside(LoopbackServer::Reach::outside);
    if (!outside.reachable())
        GTEST_SKIP() << "this machine has no address besides loopback";
    auto downloads = testRoot() / "Downloads";
    std::filesystem::create_directories(downloads);
    writeFile(userConfigDirectory() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
    g_reload_user_special_dirs_cache();

    outside.serve("/landing.html", { "text/html", "<!doctype html><p>outside</p>", {} });
    outside.serve("/posted.html", { "text/html", "<!doctype html><p>outside</p>", {} });
    api.serve("/go", { "text/html", "", { { "Location", outside.url("/landing.html") } }, 302 });
    // A form's body follows a 307 to wherever it points.
    api.serve("/form", { "text/html", "", { { "Location", outside.url("/posted.html") } }, 307 });
    // A redirect that stays on the API server is how a download may be handed out.
    api.serve("/export", { "text/html", "", { { "Location", api.url("/report.csv") } }, 302 });
    api.serve("/report.csv", { "text/csv", "a,b\n", { { "Content-Disposition", "attachment; filename=\"report.csv\"" } } });
    page("index.html", "<!doctype html><body><form id='form' method='post' action='" + api.url("/form")
            + "'><input name='secret' value='s3'></form><script>window.marker = 'still here';</script></body>");
    // Makes the first server the app's API server. That is why its addresses are requested here,
    // while the plain server of the previous test gets no request from the top frame.
    model->setCloudBase(api.url(""));
    open();

    run("location.href = '" + api.url("/go") + "';");
    // What is handed over is the target of the redirect, not the /go address the script asked for.
    ASSERT_TRUE(handled(outside.url("/landing.html")));
    run("document.getElementById('form').submit();");
    ASSERT_TRUE(handled(outside.url("/posted.html")));
    run("location.href = '" + api.url("/export") + "';");
    // Here the redirect stays on the API server and ends in an attachment, so it becomes a file
    // and not a page.
    ASSERT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(downloads / "report.csv") && readFile(downloads / "report.csv") == "a,b\n"; }));

    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(api.requests("/go"), 1);
    EXPECT_EQ(api.requests("/form"), 1);
    // With the form this matters most: a request for the target would have carried the field
    // 'secret' to the other server.
    EXPECT_EQ(outside.requests("/landing.html"), 0);
    EXPECT_EQ(outside.requests("/posted.html"), 0);
    EXPECT_EQ(call("return window.marker + ' ' + location.href;"), "still here vantrel-app://app/");
}
