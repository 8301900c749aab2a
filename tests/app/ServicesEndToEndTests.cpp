#include "RunningApp.h"

#include "core/engine/EngineManager.h"
#include "core/runtime/Files.h"
#include "support/TestEnvironment.h"
#include "ui/UiTesting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// What a person does on the Agents page, done by a script the test adds to a copy of the reference
// web app: open the page, wait for the status table, press Install for Claude Code, and wait until
// the table says it is installed. The script tells the test what it saw through a request to the
// engine, whose log names each path asked for.
constexpr std::string_view helpers = R"JS(
const until = async (find, ms = 120000) => {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    const found = find();
    if (found) return found;
  }
  return null;
};
const say = (what) => fetch(`${window.__VANTREL__.base}/e2e/${what}`).catch(() => {});
)JS";

constexpr char installForClaude[] = R"JS(
if (window.__VANTREL__?.base) {
  (async () => {
    history.pushState({}, '', '/agents');
    dispatchEvent(new PopStateEvent('popstate'));
    const before = await until(() => document.querySelector('#agents-status tr[data-client="claude"] .status-cell')?.textContent.includes('Not installed'));
    if (!before) return say('no-status');
    document.querySelector('[data-request="agents:install"][data-client="claude"]').click();
    const after = await until(() => document.querySelector('#agents-status tr[data-client="claude"][data-installed="true"] .status-cell')?.textContent.includes('Installed'));
    say(after ? 'claude-installed' : 'claude-not-installed');
  })();
}
)JS";

// The file a person types on the Files page and asks to preview.
constexpr char previewTypedFile[] = R"JS(
if (window.__VANTREL__?.base) {
  (async () => {
    history.pushState({}, '', '/files');
    dispatchEvent(new PopStateEvent('popstate'));
    const field = await until(() => document.getElementById('file-path'));
    if (!field) return say('no-files-page');
    field.value = FILE;
    field.dispatchEvent(new Event('input'));
    document.querySelector('[data-request="files:quickLook"]').click();
    const replied = await until(() => document.querySelector('#files-replies .log-entry[data-action="quickLook"][data-state="ok"]'));
    say(replied ? 'previewed' : 'not-previewed');
  })();
}
)JS";

// A copy of the staged reference web app that also runs `driver` in its page.
std::filesystem::path webAppDrivenBy(std::string const& driver)
{
    auto web = makeTemporaryDirectory("web");
    auto staged = std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio" / "web";
    std::filesystem::copy(staged, web, std::filesystem::copy_options::recursive);
    auto index = readFile(web / "index.html");
    index.replace(index.find("</body>"), 7, "<script type=\"module\" src=\"/e2e-driver.js\"></script>\n</body>");
    writeFile(web / "index.html", index);
    writeFile(web / "e2e-driver.js", std::string(helpers) + driver);
    return web;
}

// How much the engine log held before this test's app started.
size_t logSize()
{
    std::error_code error;
    auto size = std::filesystem::file_size(engine::logFilePath(), error);
    return error ? 0 : size;
}

// What the driver said after the log's first `from` bytes, once it has said something.
std::string driverSaid(RunningApp& app, size_t from)
{
    auto log = engine::logFilePath();
    std::string said;
    EXPECT_TRUE(waitUntil([&] {
        auto text = readFile(log);
        auto at = text.find("GET /e2e/", std::min(from, text.size()));
        if (at == std::string::npos)
            return false;
        said = text.substr(at + 9, text.find(' ', at + 9) - at - 9);
        return true;
    }, patience)) << engineLog() << app.process().errors();
    return said;
}

} // namespace

TEST(AgentsEndToEnd, TheAgentsPageInstallsTheEngineForClaudeCodeAndTheStatusShowsIt)
{
    auto changes = localMode();
    changes["VANTREL_WEB_DIR"] = webAppDrivenBy(installForClaude).string();
    auto logged = logSize();
    RunningApp app(changes);

    EXPECT_EQ(driverSaid(app, logged), "claude-installed") << engineLog();
    // The agent's own settings name the engine's command, with the app's data folder.
    auto settings = readFile(homeDirectory() / ".claude.json");
    EXPECT_NE(settings.find("\"vantrel\""), std::string::npos) << settings;
    EXPECT_NE(settings.find(engine::dataDirectory().string()), std::string::npos) << settings;
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(saveScreen(app.display(), screenArtifactsDirectory() / "app-agents-installed.png"));

    ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
    EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
}

TEST(FilesEndToEnd, TheFilesPageShowsAFileInThePreviewWindow)
{
    auto file = makeTemporaryDirectory("files") / "quarterly report.csv";
    writeFile(file, "region,revenue\nNorth,1200\nSouth,900\n");
    auto changes = localMode();
    changes["VANTREL_WEB_DIR"] = webAppDrivenBy("const FILE = " + nlohmann::json(file.string()).dump() + ";\n" + previewTypedFile).string();
    auto logged = logSize();
    RunningApp app(changes);

    EXPECT_EQ(driverSaid(app, logged), "previewed") << engineLog();
    ASSERT_TRUE(waitUntil([&] { return titles(app.windows()).find("quarterly report.csv") != std::string::npos; }, patience))
        << titles(app.windows());
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(saveScreen(app.display(), screenArtifactsDirectory() / "app-files-preview.png"));

    ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
    EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
}
