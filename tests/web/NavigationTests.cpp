#include "WebFixture.h"

#include "core/runtime/Async.h"
#include "core/runtime/Files.h"
#include "core/platform/Desktop.h"

#include <webkit/webkit.h>

#include <signal.h>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

class NavigationTest : public WebFixture {
protected:
    void SetUp() override
    {
        installRecordingHandler({ "x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto",
            "x-scheme-handler/ftp", "inode/directory" });
        WebFixture::SetUp();
    }

    bool handled(std::string const& address)
    {
        return runMainLoopUntil([&] {
            auto all = handledAddresses();
            return std::find(all.begin(), all.end(), address) != all.end();
        });
    }
};

} // namespace

TEST_F(NavigationTest, OutsideLinksGoToTheDefaultHandlerAndThePageStays)
{
    LoopbackServer server;
    server.serve("/embedded.html", { "text/html", "<!doctype html><script>parent.postMessage('embedded-loaded', '*')</script>", {} });
    page("index.html", R"(<!doctype html><body>
        <a id="https" href="https://example.invalid/docs">docs</a>
        <a id="mail" href="mailto:team@example.invalid">mail</a>
        <a id="ftp" href="ftp://example.invalid/file">ftp</a>
        <a id="blank" target="_blank" href="https://example.invalid/blank">blank</a>
        <script>
          window.marker = 'still here';
          window.frameMessages = [];
          window.addEventListener('message', e => frameMessages.push(e.data));
        </script></body>)");
    open();

    run("document.getElementById('https').click()");
    ASSERT_TRUE(handled("https://example.invalid/docs"));
    run("document.getElementById('mail').click()");
    ASSERT_TRUE(handled("mailto:team@example.invalid"));
    run("document.getElementById('blank').click()");
    ASSERT_TRUE(handled("https://example.invalid/blank"));
    EXPECT_EQ(call("return window.open('https://example.invalid/opened') === null;"), true);
    ASSERT_TRUE(handled("https://example.invalid/opened"));
    run("document.getElementById('ftp').click()");

    // An embedded page loads inside its frame.
    run("const frame = document.createElement('iframe'); frame.src = '" + server.url("/embedded.html") + "'; document.body.appendChild(frame);");
    ASSERT_TRUE(waitFor("frameMessages.includes('embedded-loaded')"));

    // A script that moves the top frame away is stopped before it asks the server, and sent outside.
    run("location.href = '" + server.url("/embedded.html?top") + "';");
    ASSERT_TRUE(handled(server.url("/embedded.html?top")));

    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(call("return window.marker + ' ' + location.href;"), "still here vantrel-app://app/");
    // Each address went out exactly once; the ftp link went nowhere.
    auto all = handledAddresses();
    for (auto const* address : { "https://example.invalid/docs", "mailto:team@example.invalid", "https://example.invalid/blank",
             "https://example.invalid/opened" })
        EXPECT_EQ(std::count(all.begin(), all.end(), address), 1) << address;
    for (auto const& address : all)
        EXPECT_EQ(address.rfind("ftp:", 0), std::string::npos) << address;
    GList* toplevels = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(toplevels), 1u);
    g_list_free(toplevels);
}

TEST_F(NavigationTest, DownloadsCountUpInTheDownloadsFolderAndShowTheFolder)
{
    auto downloads = testRoot() / "Downloads";
    std::filesystem::create_directories(downloads);
    // The user's folders are read once per process, before anything asks for them.
    writeFile(userConfigDirectory() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
    g_reload_user_special_dirs_cache();

    LoopbackServer server;
    server.serve("/report.csv", { "text/csv", "a,b\n1,2\n", { { "Content-Disposition", "attachment; filename=\"report.csv\"" } } });
    server.serve("/archive.zip", { "application/zip", "PK\x03\x04", {} });
    page("index.html", "<!doctype html><script>window.marker = 'here';</script><body></body>");
    // The top frame may ask only the app's own API server for a document, and downloads come from there.
    model->setCloudBase(server.url(""));
    open();

    run("location.href = '" + server.url("/report.csv") + "';");
    // A download's file is there from its start and complete at its end.
    auto complete = [&](std::filesystem::path const& file) {
        return runMainLoopUntil([&] { return std::filesystem::exists(file) && readFile(file) == "a,b\n1,2\n"; });
    };
    ASSERT_TRUE(complete(downloads / "report.csv"));
    run("location.href = '" + server.url("/report.csv") + "';");
    ASSERT_TRUE(complete(downloads / "report 2.csv"));

    // A type the view cannot show, in a frame, becomes a download too.
    run("const frame = document.createElement('iframe'); frame.src = '" + server.url("/archive.zip") + "'; document.body.appendChild(frame);");
    ASSERT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(downloads / "archive.zip"); }));

    // Without a file manager on the bus the folder opens with its default handler (the launcher
    // hands a local folder over as its path): once for downloads that finish close together.
    ASSERT_TRUE(runMainLoopUntil([&] { return !handledAddresses().empty(); }));
    runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_EQ(handledAddresses(), std::vector<std::string> { downloads.string() });
    EXPECT_EQ(call("return window.marker + ' ' + location.href;"), "here vantrel-app://app/");
}

TEST_F(NavigationTest, AnOutsideFrameSavesNothingWithoutAClick)
{
    auto downloads = testRoot() / "Downloads";
    std::filesystem::create_directories(downloads);
    writeFile(userConfigDirectory() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
    g_reload_user_special_dirs_cache();

    LoopbackServer outside;
    outside.serve("/archive.zip", { "application/zip", "PK\x03\x04", {} });
    outside.serve("/report.csv", { "text/csv", "a,b\n", { { "Content-Disposition", "attachment; filename=\"report.csv\"" } } });
    // An embedded page that fills itself with frames whose responses the view cannot show.
    outside.serve("/embedded.html", { "text/html", R"(<!doctype html><script>
        for (let i = 0; i < 30; ++i) {
          const frame = document.createElement('iframe');
          frame.src = i % 2 ? '/archive.zip?' + i : '/report.csv?' + i;
          document.documentElement.appendChild(frame);
        }
        parent.postMessage('embedded-loaded', '*');
        </script>)", {} });
    page("index.html", "<!doctype html><script>window.frameMessages = []; addEventListener('message', e => frameMessages.push(e.data));"
                       "</script><body></body>");
    open();

    run("const frame = document.createElement('iframe'); frame.src = '" + outside.url("/embedded.html") + "'; document.body.appendChild(frame);");
    ASSERT_TRUE(waitFor("frameMessages.includes('embedded-loaded')"));
    ASSERT_TRUE(runMainLoopUntil([&] { return outside.requests("/archive.zip") + outside.requests("/report.csv") == 30; }));
    runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads), {}), 0);
    EXPECT_TRUE(handledAddresses().empty()) << ::testing::PrintToString(handledAddresses());

    // The app's own frame still gets its download.
    run("const own = document.createElement('iframe'); own.src = '" + outside.url("/archive.zip") + "'; document.body.appendChild(own);");
    ASSERT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(downloads / "archive.zip"); }));
}

TEST_F(NavigationTest, TheWebProcessEndingReloadsTheSameAddress)
{
    page("index.html", "<!doctype html><body>app</body>");
    open();
    run("history.pushState({}, '', '/boards/9'); window.marker = 'before';");
    ASSERT_TRUE(runMainLoopUntil([&] { return model->lastPath == "/boards/9"; }));

    auto processes = webProcesses();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes)
        kill(pid, SIGKILL);
    ASSERT_TRUE(runMainLoopUntil([&] { return webProcesses() != processes && !webProcesses().empty(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitForDocument());
    EXPECT_EQ(call("return (window.marker || 'fresh') + ' ' + location.href;"), "fresh vantrel-app://app/boards/9");
}

namespace {

// The desktop's chooser as a person answers it; only the chooser is asked for here.
struct ChoosingDesktop : Desktop {
    std::vector<FileChoice> asked;
    std::shared_ptr<Completion> open;
    std::vector<std::filesystem::path> answer;

    Task<std::vector<std::filesystem::path>> choose(Page*, FileChoice choice) override
    {
        asked.push_back(choice);
        auto waiting = open = std::make_shared<Completion>();
        co_await waiting->wait();
        co_return answer;
    }
    void preview(std::filesystem::path const&) override { }
    bool share(Page&, std::filesystem::path const&, std::optional<Rect>) override { return false; }
    void alert(AlertStyle, std::string const&, std::string const&) override { }
    Task<int> runAsAdministrator(std::string) override { co_return 127; }
};

} // namespace

TEST_F(NavigationTest, AFileInputIsAnsweredByTheDesktopsChooserAndCancelledWhenThePageGoes)
{
    ChoosingDesktop desktop;
    services.desktop = &desktop;
    auto first = testRoot() / "first.csv";
    auto second = testRoot() / "second.csv";
    writeFile(first, "a\n");
    writeFile(second, "b\n");
    page("index.html", R"(<!doctype html><body><input id="one" type="file"><input id="many" type="file" multiple>
        <script>
          window.picked = null;
          window.cancelled = 0;
          for (const input of document.querySelectorAll('input')) {
            input.addEventListener('change', () => { picked = Array.from(input.files, f => f.name); });
            input.addEventListener('cancel', () => { cancelled += 1; });
          }
        </script></body>)");
    open();

    run("document.getElementById('many').click();");
    ASSERT_TRUE(runMainLoopUntil([&] { return desktop.open != nullptr; }));
    ASSERT_EQ(desktop.asked.size(), 1u);
    EXPECT_TRUE(desktop.asked[0].multiple);
    EXPECT_EQ(desktop.asked[0].items, FileChoice::Items::files);
    desktop.answer = { first, second };
    std::exchange(desktop.open, nullptr)->complete();
    ASSERT_TRUE(waitFor("picked && picked.join() === 'first.csv,second.csv'"));

    // A person who cancels leaves the input as it was.
    run("document.getElementById('one').click();");
    ASSERT_TRUE(runMainLoopUntil([&] { return desktop.open != nullptr; }));
    EXPECT_FALSE(desktop.asked[1].multiple);
    desktop.answer = {};
    std::exchange(desktop.open, nullptr)->complete();
    ASSERT_TRUE(waitFor("cancelled === 1"));

    // The container goes while its chooser is open: the chooser's task goes with it, unanswered.
    run("document.getElementById('one').click();");
    ASSERT_TRUE(runMainLoopUntil([&] { return desktop.open != nullptr; }));
    std::weak_ptr<Completion> chooser = desktop.open;
    container->dismantle();
    desktop.open.reset();
    EXPECT_TRUE(chooser.expired()) << "the chooser's task still holds it";
}
