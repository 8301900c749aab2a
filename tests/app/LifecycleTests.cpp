#include "Children.h"
#include "Desktop.h"
#include "RunningApp.h"

#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/engine/EngineRecord.h"
#include "core/engine/LaunchPlan.h"
#include "core/runtime/Files.h"
#include "support/Engines.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"
#include "ui/theme/Fonts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

TEST(AppLaunch, VersionPrintsTheVersionAndBuildWithoutADisplayOrABus)
{
    ChildProcess version({ appProgram(), "", { "--version" },
        environmentWith({ { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt },
            { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus" } }) });
    ASSERT_EQ(version.wait(patience), 0) << version.errors();
    ASSERT_TRUE(version.waitForClose(patience));
    EXPECT_EQ(version.output(), "Vantrel Studio " + BundleInfo::version() + " (" + BundleInfo::buildNumber() + ")\n");
    EXPECT_EQ(version.errors(), "");
}

TEST(AppLaunch, HelpListsEveryOptionTheAppTakes)
{
    ChildProcess help({ appProgram(), "", { "--help" },
        environmentWith({ { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt },
            { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus" } }) });
    ASSERT_EQ(help.wait(patience), 0) << help.errors();
    ASSERT_TRUE(help.waitForClose(patience));
    for (char const* option : { "--version", "--doctor", "--json" })
        EXPECT_NE(help.output().find(option), std::string::npos) << option << " in\n" << help.output();

    ChildProcess json({ appProgram(), "", { "--json" },
        environmentWith({ { "DISPLAY", std::nullopt }, { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus" } }) });
    EXPECT_EQ(json.wait(patience), 2);
    ASSERT_TRUE(json.waitForClose(patience));
    EXPECT_EQ(json.errors(), "vantrel-studio: --json goes with --doctor\n");
}

TEST(AppLaunch, TheMainWindowHasItsTitleAndSizes)
{
    RunningApp app;
    // The toolkit states the minimum once it has measured the content, which may be after mapping.
    ASSERT_TRUE(waitUntil([&] { return app.mainWindow()->minimumWidth > 0; }, patience));
    auto windows = app.windows();
    ASSERT_EQ(windows.size(), 1u) << titles(windows);
    auto const& main = windows.front();
    EXPECT_EQ(main.title, "Vantrel Studio");
    EXPECT_EQ(main.width, 1320);
    EXPECT_EQ(main.height, 860);
    // Without a compositor the toolkit draws a thin frame of its own around the content, which the
    // X server counts in the window's minimum.
    EXPECT_GE(main.minimumWidth, 880);
    EXPECT_LE(main.minimumWidth, 900);
    EXPECT_GE(main.minimumHeight, 560);
    EXPECT_LE(main.minimumHeight, 580);
    EXPECT_FALSE(main.transient);
}

// The window comes back as the person left it: its size when it was closed, or maximised. The
// size is written when the window closes, not while it is dragged.
TEST(AppLaunch, TheMainWindowKeepsItsSizeAcrossLaunches)
{
    auto& preferences = Preferences::shared();
    for (auto key : { PreferenceKey::windowWidth, PreferenceKey::windowHeight, PreferenceKey::windowMaximized })
        preferences.remove(key);
    {
        RunningApp app;
        ASSERT_TRUE(waitUntil([&] { return app.mainWindow()->minimumWidth > 0; }, patience));
        resizeWindow(app.display(), app.mainWindow()->id, 1100, 700);
        ASSERT_TRUE(waitUntil([&] { return app.mainWindow()->width == 1100 && app.mainWindow()->height == 700; }, patience));
        runMainLoopFor(300ms);
        preferences.reload();
        EXPECT_FALSE(preferences.number(PreferenceKey::windowWidth)) << "nothing is written while the window is resized";
        requestClose(app.display(), app.mainWindow()->id);
        EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
    }
    preferences.reload();
    EXPECT_EQ(preferences.number(PreferenceKey::windowWidth), 1100);
    EXPECT_EQ(preferences.number(PreferenceKey::windowHeight), 700);
    EXPECT_EQ(preferences.boolean(PreferenceKey::windowMaximized), false);
    {
        RunningApp app;
        EXPECT_EQ(app.mainWindow()->width, 1100);
        EXPECT_EQ(app.mainWindow()->height, 700);
        EXPECT_FALSE(asksToBeMaximized(app.display(), app.mainWindow()->id));
        // Quitting from the menu keeps the size too.
        ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
        EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
    }

    // Maximised when it was; a size smaller than the window can be, edited by hand, is ignored.
    preferences.setBoolean(PreferenceKey::windowMaximized, true);
    preferences.setNumber(PreferenceKey::windowWidth, 300);
    {
        RunningApp app;
        EXPECT_TRUE(asksToBeMaximized(app.display(), app.mainWindow()->id));
        EXPECT_EQ(app.mainWindow()->width, 1320);
        EXPECT_EQ(app.mainWindow()->height, 860);
    }
    for (auto key : { PreferenceKey::windowWidth, PreferenceKey::windowHeight, PreferenceKey::windowMaximized })
        preferences.remove(key);
}

// The menu bar pushes the content down inside the window: at the smallest size, F10 leaves the
// window as it was.
TEST(AppLaunch, TheMenuBarNeverGrowsTheSmallestWindow)
{
    RunningApp app;
    ASSERT_TRUE(waitUntil([&] { return app.mainWindow()->minimumHeight > 0; }, patience));
    auto smallest = *app.mainWindow();
    resizeWindow(app.display(), smallest.id, smallest.minimumWidth, smallest.minimumHeight);
    ASSERT_TRUE(waitUntil([&] { return app.mainWindow()->height == smallest.minimumHeight; }, patience));
    pressKey(app.display(), smallest.id, "F10");
    runMainLoopFor(1s);
    auto shown = *app.mainWindow();
    EXPECT_EQ(shown.height, smallest.minimumHeight);
    EXPECT_EQ(shown.minimumHeight, smallest.minimumHeight);
    EXPECT_EQ(shown.width, smallest.minimumWidth);
    ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
    EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
}

TEST(AppLaunch, TheWebAppsFontsAreDecodedBeforeTheFirstWindow)
{
    RunningApp app;
    int decoded = 0;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(decodedFontsDirectory(), error))
        decoded += entry.path().extension() == ".ttf";
    EXPECT_GT(decoded, 0);
}

TEST(AppLaunch, ASecondLaunchHandsOverToTheFirstAndEnds)
{
    RunningApp app;
    for (int launch = 0; launch < 2; ++launch) {
        auto second = app.launchAgain();
        EXPECT_EQ(second.wait(patience), 0) << second.errors();
    }
    // The first instance has handled the activations once it answers a later call.
    EXPECT_FALSE(listAppActions(app.bus()).empty());
    runMainLoopFor(1s);
    EXPECT_TRUE(processIsRunning(app.process().pid()));
    auto windows = app.windows();
    ASSERT_EQ(windows.size(), 1u) << titles(windows);
    EXPECT_EQ(windows.front().title, "Vantrel Studio");

    ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
    EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
}

namespace {

std::string commandOf(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// This test's children, running or ended, by process id.
std::map<pid_t, std::string> childrenNow()
{
    std::map<pid_t, std::string> children;
    for (pid_t pid : runningChildren())
        children[pid] = commandOf(pid);
    for (pid_t pid : zombieChildren())
        children[pid] = commandOf(pid);
    return children;
}

} // namespace

// A second launch decides the single-instance question before anything else: it hands over to the
// first and ends without starting a web process or an engine, in either mode. Whatever it started
// would outlive it as this test's own child: the test takes in the orphans of the launches.
TEST(AppLaunch, ASecondLaunchStartsNoWebProcessAndNoEngine)
{
    RunningApp app;
    auto const before = childrenNow();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (char const* mode : { "cloud", "local" }) {
        SCOPED_TRACE(mode);
        auto second = app.launchAgain({}, { { "VANTREL_MODE", mode }, { "VANTREL_STUDIO_API_PATH", stagedEngine().string() } });
        EXPECT_EQ(second.wait(patience), 0) << second.errors();
    }
    // A web process or an engine would take a moment to be spawned and to lose its parent.
    runMainLoopFor(1s);
    auto const after = childrenNow();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (auto const& [pid, name] : after) {
        if (!before.count(pid)) {
            ADD_FAILURE() << "a second launch left " << name << " (" << pid << ")";
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(engine::logFilePath()));
    EXPECT_FALSE(std::filesystem::exists(engine::recordFile()));

    ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
    EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
}

TEST(AppLaunch, TheStoredThemeDecidesTheLookFromTheStart)
{
    struct Case {
        char const* stored;
        bool dark;
    };
    // The test display has no dark preference of its own, so following the system looks light.
    Case const cases[] = { { "dark", true }, { "light", false }, { "sepia", false } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored);
        Preferences::shared().setString(PreferenceKey::webTheme, c.stored);
        RunningApp app;
        auto main = *app.mainWindow();
        std::optional<Color> color;
        // A window that is not drawn yet reads as black.
        ASSERT_TRUE(waitUntil([&] {
            color = pixelOf(app.display(), main.id, main.width / 2, main.height - 60);
            return color && color->luminance() > 8;
        }, patience));
        if (c.dark)
            EXPECT_LT(color->luminance(), 100);
        else
            EXPECT_GT(color->luminance(), 180);
        ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
        EXPECT_EQ(app.process().wait(patience), 0);
        Preferences::shared().reload();
        EXPECT_EQ(Preferences::shared().string(PreferenceKey::webTheme), c.stored);
    }
}

TEST(AppSettings, OneSettingsWindowOpensBesideTheMainWindow)
{
    RunningApp app;
    auto main = *app.mainWindow();
    pressControlKey(app.display(), main.id, "comma");
    auto settingsShown = [&] { return app.windows().size() == 2; };
    ASSERT_TRUE(waitUntil(settingsShown, patience)) << titles(app.windows());
    // Asking again, by the key or by the action, brings the same window forward.
    ASSERT_TRUE(activateAppAction(app.bus(), "preferences"));
    pressControlKey(app.display(), main.id, "comma");
    EXPECT_FALSE(listAppActions(app.bus()).empty());
    runMainLoopFor(1s);
    auto windows = app.windows();
    ASSERT_EQ(windows.size(), 2u) << titles(windows);
    auto settingsWindow = [&] {
        auto windows = app.windows();
        return windows.at(windows[0].title == "Vantrel Studio" ? 1 : 0);
    };
    // The window cannot be resized: once measured, its minimum is its size.
    ASSERT_TRUE(waitUntil([&] {
        auto settings = settingsWindow();
        return settings.minimumWidth > 0 && settings.width == settings.minimumWidth;
    }, patience));
    auto settings = settingsWindow();
    EXPECT_EQ(settings.title, "General");
    EXPECT_FALSE(settings.transient);
    // The tabs are 640 wide, in the toolkit's thin frame.
    EXPECT_GE(settings.width, 640);
    EXPECT_LE(settings.width, 660);
    EXPECT_GE(settings.height, 460);

    // Closing the main window quits, although the settings window is still open.
    requestClose(app.display(), main.id);
    EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
}

TEST(AppEngine, QuittingStopsTheEngineTheAppLaunched)
{
    enum class Quit { terminate, interrupt, hangUp, action, closeMainWindow };
    struct Case {
        char const* name;
        Quit quit;
    };
    Case const cases[] = {
        { "SIGTERM", Quit::terminate },
        { "SIGINT", Quit::interrupt },
        { "SIGHUP", Quit::hangUp },
        { "the quit action", Quit::action },
        { "closing the main window", Quit::closeMainWindow },
    };
    auto changes = localMode();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RunningApp app(changes);
        std::optional<pid_t> engine;
        ASSERT_TRUE(waitUntil([&] { return (engine = recordedEngine()).has_value(); }, patience))
            << app.process().errors() << engineLog();

        switch (c.quit) {
        case Quit::terminate:
            app.process().signal(SIGTERM);
            break;
        case Quit::interrupt:
            app.process().signal(SIGINT);
            break;
        case Quit::hangUp:
            app.process().signal(SIGHUP);
            break;
        case Quit::action:
            ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
            break;
        case Quit::closeMainWindow:
            requestClose(app.display(), app.mainWindow()->id);
            break;
        }
        EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
        EXPECT_FALSE(processIsRunning(*engine));
        EXPECT_FALSE(std::filesystem::exists(dataFolder() / "engine.json"));
        // An engine left behind by a failure must not outlive the test.
        if (processIsRunning(*engine))
            ::kill(*engine, SIGKILL);
    }
}

// The web app's web process starts while the engine does, since the web app is the likely next
// screen; when the engine's start fails, the problem screen shows instead and that process goes.
TEST(AppEngine, AFailedStartLeavesNoPreparedWebProcessRunning)
{
    auto const pidFile = makeTemporaryDirectory("engine") / "engine.pid";
    auto const failing = pidFile.parent_path() / "vantrel-studio-api";
    writeScript(failing, "echo $$ > " + pidFile.string() + "\nsleep 5\nexit 3");
    auto changes = localMode();
    changes["VANTREL_STUDIO_API_PATH"] = failing.string();
    RunningApp app(changes);

    EXPECT_TRUE(waitUntil([] { return !webProcesses().empty(); }, 30s)) << "a web process is prepared while the engine starts";
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(pidFile); }, patience)) << app.process().errors();
    pid_t const engine = static_cast<pid_t>(std::stol(readWholeFile(pidFile).value_or("0")));
    ASSERT_TRUE(waitUntil([&] { return !processIsRunning(engine); }, patience));
    EXPECT_TRUE(waitUntil([] { return webProcesses().empty(); }, patience)) << "the failed start left the prepared web process";
    ASSERT_TRUE(app.mainWindow());

    ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
    EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
}

TEST(AppEngine, AnAdoptedEngineOutlivesTheApp)
{
    constexpr char token[] = "adopted-engine-token-0123456789abcdef";
    auto environment = inheritedEnvironment();
    environment["VANTREL_STUDIO_TOKEN"] = token;
    ChildProcess engine({ stagedEngine(), "", { "--host", "127.0.0.1", "--port", "0" }, environment });
    ASSERT_TRUE(engine.waitForOutput("\n", patience)) << engine.errors();
    std::smatch match;
    std::string banner = engine.output();
    ASSERT_TRUE(std::regex_search(banner, match, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)"))) << banner;
    std::string record = nlohmann::json { { "port", std::stoi(match[1]) }, { "token", token }, { "pid", engine.pid() } }.dump();
    writeFile(dataFolder() / "engine.json", record, 0600);

    {
        RunningApp app(localMode());
        // The app has asked the engine for its health, which is how it finds a running one.
        ASSERT_TRUE(engine.waitForOutput("GET /health 200", patience)) << engine.output();
        app.process().signal(SIGTERM);
        EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
    }
    EXPECT_TRUE(processIsRunning(engine.pid()));
    EXPECT_EQ(readWholeFile(dataFolder() / "engine.json"), record);
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "engine-launch.json"));
}

// A quit signal is a clean quit from the first moment the app can be told of one: right after
// main has set up its handlers, and while the first health probe is still out on its thread.
TEST(AppEngine, AQuitSignalAtAnyMomentOfTheLaunchIsACleanQuit)
{
    auto changes = localMode();
    changes["VANTREL_TEST_READY"] = "1";
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("at once, run " + std::to_string(run));
        RunningApp app(changes);
        ASSERT_TRUE(app.process().waitForErrors("ready for signals", patience)) << app.process().errors();
        app.process().signal(SIGTERM);
        EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
    }

    // A recorded engine whose port takes the connection and never answers keeps the probe waiting.
    int silent = loopbackSocket(0, Listen::yes);
    ASSERT_GE(silent, 0);
    std::string record = nlohmann::json { { "port", localPort(silent) }, { "token", "silent-engine-token" }, { "pid", getpid() } }.dump();
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("during the first probe, run " + std::to_string(run));
        writeFile(dataFolder() / "engine.json", record, 0600);
        RunningApp app(changes);
        pollfd pending { silent, POLLIN, 0 };
        ASSERT_TRUE(waitUntil([&] { return poll(&pending, 1, 0) == 1; }, patience)) << "the probe never came";
        app.process().signal(SIGTERM);
        EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
        // The probe's connection is taken off the queue for the next run.
        int accepted = accept(silent, nullptr, nullptr);
        if (accepted >= 0)
            close(accepted);
    }
    close(silent);
    std::filesystem::remove(dataFolder() / "engine.json");
}

// The launch asks an engine to adopt for its health before libadwaita and the window are built,
// and the page gets the engine's address and token only after that. An engine that answered the
// first time and then went away is asked once more before the page loads: the launch goes on as one
// that found no engine, and the app starts its own.
TEST(AppEngine, AnEngineThatStopsAnsweringBeforeThePageLoadsIsReplacedByTheAppsOwn)
{
    // Answers one health request the way an engine does, then closes its port.
    int listening = loopbackSocket(0, Listen::yes);
    ASSERT_GE(listening, 0);
    int const port = localPort(listening);
    std::atomic<int> answered { 0 };
    std::thread once([&] {
        int connection = accept(listening, nullptr, nullptr);
        if (connection >= 0) {
            char request[4096];
            (void)!read(connection, request, sizeof request);
            std::string body = R"({"ok":true,"storageMode":"local"})";
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            (void)!write(connection, answer.data(), answer.size());
            close(connection);
            ++answered;
        }
        close(listening);
    });
    // However the test ends, the answering thread is unblocked and joined.
    struct Joined {
        std::thread& thread;
        std::atomic<int>& answered;
        int socket;
        ~Joined()
        {
            if (answered.load() == 0)
                shutdown(socket, SHUT_RDWR);
            thread.join();
        }
    } joined { once, answered, listening };
    writeFile(dataFolder() / "engine.json",
        nlohmann::json { { "port", port }, { "token", "gone-engine-token" }, { "pid", getpid() } }.dump(), 0600);

    {
        RunningApp app(localMode());
        ASSERT_TRUE(waitUntil([&] {
            auto engine = recordedEngine();
            return engine && *engine != getpid();
        }, patience)) << app.process().errors() << engineLog();
        EXPECT_EQ(answered.load(), 1);
        ASSERT_TRUE(activateAppAction(app.bus(), "quit"));
        EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
    }
}

namespace {

std::vector<pid_t> carrying(std::string const& token)
{
    return processesCarrying("VANTREL_STUDIO_TOKEN", token);
}

} // namespace

// The guarantee: the kernel kills the app's engine when the app dies however it dies (its
// parent-death signal), and the next start of the app ends whatever that engine had started.
TEST(AppEngine, NothingOfTheEngineOutlivesAKilledAppPastItsNextStart)
{
    struct Case {
        char const* what;
        char const* beforeTheEngine; // what the engine's program does before it becomes the engine
        bool killWhenReady;
    };
    Case const cases[] = {
        { "killed with its engine ready", "", true },
        // The app is killed while it waits for the engine's first answer.
        { "killed while the engine starts", "sleep 30\n", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = makeTemporaryDirectory("engine");
        auto tokens = folder / "tokens";
        auto leaders = folder / "leaders";
        auto program = folder / "vantrel-studio-api";
        writeScript(program, "echo \"$VANTREL_STUDIO_TOKEN\" >> '" + tokens.string() + "'\necho $$ >> '" + leaders.string()
                + "'\nsleep 300 &\n" + c.beforeTheEngine
                + "exec '" + stagedEngine().string() + "' \"$@\"");
        auto changes = localMode();
        changes["VANTREL_STUDIO_API_PATH"] = program.string();

        std::string first;
        {
            RunningApp app(changes);
            if (c.killWhenReady) {
                ASSERT_TRUE(waitUntil([&] { return recordedEngine().has_value(); }, patience)) << app.process().errors() << engineLog();
            }
            ASSERT_TRUE(waitUntil([&] { return readWholeFile(tokens).value_or("").size() > 64 && carrying(readFile(tokens).substr(0, 64)).size() >= 2; }, patience))
                << "the engine and its helper";
            first = readFile(tokens).substr(0, 64);
            app.process().signal(SIGKILL);
            app.process().wait(patience);
        }
        // The engine ends with the app; what it started had no one left to end it.
        pid_t leader = std::stoi(readFile(leaders));
        EXPECT_TRUE(waitUntil([&] { return !processIsRunning(leader); }, patience)) << "the engine outlived the killed app";
        EXPECT_FALSE(carrying(first).empty());

        RunningApp app(changes);
        ASSERT_TRUE(waitUntil([&] { return readWholeFile(tokens).value_or("").size() > 65 + 64; }, patience)) << app.process().errors();
        std::string second = readFile(tokens).substr(65, 64);
        EXPECT_TRUE(waitUntil([&] { return carrying(first).empty(); }, patience)) << "the next start left the killed app's helper running";
        if (c.killWhenReady) {
            EXPECT_TRUE(waitUntil([&] { return recordedEngine().has_value(); }, patience)) << engineLog();
        }

        app.process().signal(SIGTERM);
        EXPECT_EQ(app.process().wait(patience), 0) << app.process().errors();
        EXPECT_TRUE(waitUntil([&] { return carrying(second).empty(); }, patience)) << carrying(second).size() << " processes left";
        EXPECT_FALSE(std::filesystem::exists(dataFolder() / "engine.json"));
        std::filesystem::remove(dataFolder() / "engine.json");
    }
}
