#include "RunningApp.h"

#include "core/engine/EngineManager.h"
#include "core/runtime/Files.h"
#include "support/TestEnvironment.h"
#include "ui/UiTesting.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// What a person does on the Agents page, done by a script the test adds to a copy of the reference
// web app: open the page, wait for the status table, press Install for Claude Code, and wait until
// the table says it is installed. The script tells the test what it saw through a request to the
// engine, whose log names each path asked for.
constexpr char driver[] = R"JS(
const until = async (find, ms = 120000) => {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    const found = find();
    if (found) return found;
  }
  return null;
};
const say = (what) => fetch(`${window.__VANTREL__.base}/e2e/${what}`).catch(() => {});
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

} // namespace

TEST(AgentsEndToEnd, TheAgentsPageInstallsTheEngineForClaudeCodeAndTheStatusShowsIt)
{
    auto web = makeTemporaryDirectory("web");
    auto staged = std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio" / "web";
    std::filesystem::copy(staged, web, std::filesystem::copy_options::recursive);
    auto index = readFile(web / "index.html");
    index.replace(index.find("</body>"), 7, "<script type=\"module\" src=\"/e2e-driver.js\"></script>\n</body>");
    writeFile(web / "index.html", index);
    writeFile(web / "e2e-driver.js", driver);

    auto changes = localMode();
    changes["VANTREL_WEB_DIR"] = web.string();
    RunningApp app(changes);

    auto log = engine::logFileURL();
    ASSERT_TRUE(waitUntil([&] { return readFile(log).find("GET /e2e/") != std::string::npos; }, patience))
        << engineLog() << app.process().errors();
    EXPECT_NE(readFile(log).find("GET /e2e/claude-installed"), std::string::npos) << engineLog();
    // The agent's own settings name the engine's command, with the app's data folder.
    auto settings = readFile(homeDirectory() / ".claude.json");
    EXPECT_NE(settings.find("\"vantrel\""), std::string::npos) << settings;
    EXPECT_NE(settings.find(engine::dataDirectory().string()), std::string::npos) << settings;
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(saveScreen(app.display(), screenArtifactsDirectory() / "app-agents-installed.png"));

    ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
    EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
}
