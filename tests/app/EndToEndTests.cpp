#include "RunningApp.h"

#include "core/ai/SecretStore.h"
#include "core/platform/Preferences.h"
#include "core/engine/EngineManager.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"
#include "ui/UiTesting.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> lines(std::string const& text)
{
    std::vector<std::string> all;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        all.push_back(line);
    return all;
}

// A request that only a browser makes (a cross-origin preflight) followed by the answer it asked for.
bool pageAskedForHealth(std::string const& log, std::string const& answer)
{
    auto all = lines(log);
    auto preflight = std::find_if(all.begin(), all.end(), [](auto const& line) { return line.starts_with("OPTIONS /health"); });
    return preflight != all.end() && std::find(preflight, all.end(), answer) != all.end();
}

// The reference engine standing in for a hosted workspace on this computer, at the address the
// preferences give the cloud.
struct Workspace {
    static constexpr char token[] = "workspace-token";
    std::optional<ChildProcess> process;
    bool started = false;

    Workspace()
    {
        auto environment = inheritedEnvironment();
        environment["VANTREL_STUDIO_TOKEN"] = token;
        environment["VANTREL_STUDIO_ALLOWED_ORIGINS"] = "vantrel-app://app";
        process.emplace(ChildProcess::Options { stagedEngine(), "", { "--host", "127.0.0.1", "--port", "0" }, environment });
        if (!process->waitForOutput("\n", patience))
            return;
        std::smatch match;
        std::string banner = process->output();
        if (!std::regex_search(banner, match, std::regex("listening on (http://127\\.0\\.0\\.1:[0-9]+)")))
            return;
        Preferences::shared().setString(PreferenceKey::cloudBase, match[1]);
        started = true;
    }
    std::string output() const { return process->output(); }
};

// Puts the workspace's token into the login keyring of the app's session (from a child process of
// this test, which talks to that session's bus).
bool storeCloudToken(KeyringBus& bus)
{
    auto child = runInChildProcess("AppEndToEndChild.StoresTheCloudToken",
        { { "DBUS_SESSION_BUS_ADDRESS", bus.address() }, { "VANTREL_TEST_CLOUD_TOKEN", Workspace::token } });
    EXPECT_TRUE(child.passed) << child.output;
    return child.passed;
}

// The screen as it is now, kept for a person to look at.
void keepPicture(RunningApp const& app, char const* name)
{
    // Give the window a moment to draw what it has just been told to; nothing is checked by time.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(saveScreen(app.display(), screenArtifactsDirectory() / name));
}

// What a launch up to the page does not need is not loaded into the app: the HTTP library (the
// health probe has its own socket, the update check comes a minute later), and with the web app as
// its first screen a vector renderer (the icons it draws then are pictures).
void expectNotLoaded(RunningApp& app, std::initializer_list<char const*> libraries)
{
    std::string const maps = readFile("/proc/" + std::to_string(app.process().pid()) + "/maps");
    EXPECT_NE(maps.find("libwebkitgtk-6.0"), std::string::npos);
    for (char const* library : libraries)
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

} // namespace

// From a new machine's first launch to the web app and back out: the first-run screen, Enter on
// its default button ("Start on this computer"), the reference engine, the web app's live health
// call, and quitting, which stops the engine.
TEST(AppEndToEnd, OnboardingStartsTheEngineTheWebAppShowsItsHealthAndQuittingStopsIt)
{
    RunningApp app;
    auto window = app.mainWindow()->id;
    keepPicture(app, "app-onboarding.png");

    // A person presses Enter. The press is repeated until the engine's log shows that the app
    // launched it, in case the first one came before the window was ready for keys.
    auto log = engine::logFilePath();
    ASSERT_TRUE(waitUntil([&] {
        pressKey(app.display(), window, "Return");
        return waitUntil([&] { return std::filesystem::exists(log); }, 3s);
    }, patience)) << app.process().errors();
    Preferences::shared().reload();
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::mode), "local");

    std::optional<pid_t> engine;
    ASSERT_TRUE(waitUntil([&] { return (engine = recordedEngine()).has_value(); }, patience)) << engineLog();

    // The page asks the engine for its health with the address and token it was given.
    ASSERT_TRUE(waitUntil([&] { return pageAskedForHealth(readFile(log), "GET /health 200"); }, patience))
        << engineLog() << app.process().errors();
    keepPicture(app, "app-local-web-app.png");
    // The first-run screen drew the logo: only the HTTP library is left out.
    expectNotLoaded(app, { "libcurl" });

    // The keyboard followed the screens to the page: Control-comma opens the settings without a
    // click first, and Escape closes them again.
    auto settings = [&] {
        std::optional<TopLevel> found;
        for (auto const& each : app.windows()) {
            if (each.title == "General")
                found = each;
        }
        return found;
    };
    ASSERT_TRUE(waitUntil([&] {
        pressControlKey(app.display(), window, "comma");
        return waitUntil([&] { return settings().has_value(); }, 3s);
    }, 20s)) << titles(app.windows());
    keepPicture(app, "app-settings-over-the-web-app.png");
    pressKey(app.display(), settings()->id, "Escape");
    EXPECT_TRUE(waitUntil([&] { return !settings(); }, patience)) << titles(app.windows());

    ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
    EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
    EXPECT_FALSE(processIsRunning(*engine));
    EXPECT_FALSE(std::filesystem::exists(engine::recordFile()));
    EXPECT_NE(readFile(log).find("stopping on SIGTERM"), std::string::npos) << engineLog();
    if (processIsRunning(*engine))
        ::kill(*engine, SIGKILL);
}

TEST(AppEndToEnd, CloudModeShowsTheWebAppAgainstTheWorkspaceAddress)
{
    Workspace workspace;
    ASSERT_TRUE(workspace.started) << workspace.process->errors();

    // The workspace's token waits in the login keyring of the app's session.
    bool stored = false;
    RunningApp app({ { "VANTREL_MODE", "cloud" } }, [&](KeyringBus& bus) {
        bus.startKeyring();
        stored = storeCloudToken(bus);
    });
    ASSERT_TRUE(stored);

    // In cloud mode nobody but the page asks this address for its health, with the token.
    ASSERT_TRUE(waitUntil([&] { return pageAskedForHealth(workspace.output(), "GET /health 200"); }, patience))
        << workspace.output() << app.process().errors();
    keepPicture(app, "app-cloud-web-app.png");
    expectNotLoaded(app, { "libcurl", "librsvg" });
    auto window = app.mainWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowClass, "app.vantrel.Studio") << "the launcher entry's StartupWMClass";

    // Control-Q from the keyboard, with the page holding the focus, quits.
    pressControlKey(app.display(), window->id, "q");
    EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
    // No engine of the app's own ever ran, and the forced mode was not stored.
    EXPECT_FALSE(std::filesystem::exists(engine::logFilePath()));
    EXPECT_FALSE(std::filesystem::exists(engine::recordFile()));
    Preferences::shared().reload();
    EXPECT_FALSE(Preferences::shared().string(PreferenceKey::mode));
}

// The launch reads the token off the main thread while the page's web process starts. A keyring
// that is locked, or no keyring at all, gives no token: the launch goes on to the web app all the
// same, which then asks the workspace without one, as a page that is not signed in.
TEST(AppEndToEnd, ACloudLaunchWithALockedOrAbsentKeyringShowsTheWebAppWithoutAToken)
{
    enum class Keyring { locked, absent };
    for (auto state : { Keyring::locked, Keyring::absent }) {
        SCOPED_TRACE(state == Keyring::locked ? "locked" : "absent");
        Workspace workspace;
        ASSERT_TRUE(workspace.started) << workspace.process->errors();
        bool prepared = state == Keyring::absent;
        RunningApp app({ { "VANTREL_MODE", "cloud" } }, [&](KeyringBus& bus) {
            if (state == Keyring::locked) {
                bus.startKeyring();
                prepared = storeCloudToken(bus);
                bus.lockLoginKeyring();
            }
        });
        ASSERT_TRUE(prepared);
        ASSERT_TRUE(waitUntil([&] { return workspace.output().find("GET /health 401") != std::string::npos; }, patience))
            << workspace.output() << app.process().errors();
        // Without a token the page sends no header that would need a preflight.
        EXPECT_EQ(workspace.output().find("OPTIONS /health"), std::string::npos) << workspace.output();
        ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
        EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
    }
}

TEST(AppEndToEndChild, StoresTheCloudToken)
{
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    EXPECT_FALSE(SecretStore::save(std::getenv("VANTREL_TEST_CLOUD_TOKEN"), SecretItem::cloudToken()));
}
