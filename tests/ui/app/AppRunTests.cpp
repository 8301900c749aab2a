#include "Desktop.h"

#include "core/ai/SecretStore.h"
#include "core/app/Preferences.h"
#include "core/engine/EngineManager.h"
#include "support/KeyringBus.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"
#include "ui/UiTesting.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;

// Waits without a main loop: these tests only watch other processes.
bool waitUntil(std::function<bool()> const& condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::vector<std::string> lines(std::string const& text)
{
    std::vector<std::string> all;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        all.push_back(line);
    return all;
}

// The app on a display and a session bus of its own.
class AppRun : public ::testing::Test {
protected:
    std::vector<std::pair<std::string, std::string>> desktopEnvironment()
    {
        return {
            { "DISPLAY", display.name() },
            { "DBUS_SESSION_BUS_ADDRESS", bus.address() },
            { "GSK_RENDERER", "cairo" },
            { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" },
            { "GTK_A11Y", "none" },
        };
    }

    unsigned long waitForMainWindow()
    {
        unsigned long window = 0;
        waitUntil([&] { return (window = display.findWindow("Vantrel Studio")) != 0; }, 60s);
        return window;
    }

    void quit(AppProcess& app)
    {
        activateApplicationAction(bus.address(), "quit");
        auto status = app.waitForExit(30s);
        ASSERT_TRUE(status) << app.output();
        EXPECT_EQ(*status, 0) << app.output();
    }

    KeyringBus bus;
    PrivateDisplay display;
};

TEST_F(AppRun, OnboardingStartsTheEngineTheWebAppShowsItsHealthAndQuittingStopsIt)
{
    AppProcess app(desktopEnvironment());
    unsigned long window = waitForMainWindow();
    ASSERT_TRUE(window) << app.output();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(display.saveScreen(screenArtifactsDirectory() / "app-onboarding.png"));

    // A person presses Enter on the first-run screen: its default button is "Start on this
    // computer". The press is repeated until the engine's log shows that the app launched it,
    // in case the first one came before the window was ready for keys.
    auto log = EngineManager::logFileURL();
    ASSERT_TRUE(waitUntil([&] {
        display.pressKey(window, "Return");
        return waitUntil([&] { return std::filesystem::exists(log); }, 3s);
    }, 60s)) << app.output();
    Preferences::shared().reload();
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::mode), "local");

    std::optional<EngineManager::Info> record;
    ASSERT_TRUE(waitUntil([&] { return (record = EngineManager::readRecord()) && record->pid; }, 60s)) << readFile(log);
    pid_t engine = pid_t(*record->pid);
    EXPECT_TRUE(processIsRunning(engine));

    // The page asks the engine for its health with the token it was given: a cross-origin request
    // with a preflight, which only a browser sends, then the answer itself.
    ASSERT_TRUE(waitUntil([&] {
        auto all = lines(readFile(log));
        auto preflight = std::find_if(all.begin(), all.end(), [](auto const& line) { return line.starts_with("OPTIONS /health"); });
        return preflight != all.end()
            && std::find_if(preflight, all.end(), [](auto const& line) { return line == "GET /health 200"; }) != all.end();
    }, 90s)) << readFile(log) << app.output();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(display.saveScreen(screenArtifactsDirectory() / "app-local-web-app.png"));

    quit(app);
    EXPECT_TRUE(waitUntil([&] { return !processIsRunning(engine); }, 10s));
    EXPECT_FALSE(std::filesystem::exists(EngineManager::recordFile()));
    EXPECT_NE(readFile(log).find("stopping on SIGTERM"), std::string::npos) << readFile(log);
}

// The reference engine standing in for a hosted workspace on this computer.
class LoopbackWorkspace {
public:
    static constexpr char token[] = "workspace-token";

    LoopbackWorkspace()
    {
        m_log = makeTemporaryDirectory("workspace") / "workspace.log";
        auto program = std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio" / "engine" / "vantrel-studio-api";
        m_pid = fork();
        if (m_pid == 0) {
            int out = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            setenv("VANTREL_STUDIO_TOKEN", token, 1);
            setenv("VANTREL_STUDIO_ALLOWED_ORIGINS", "vantrel-app://app", 1);
            execl(program.c_str(), program.c_str(), "--port", "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::regex listening("listening on (http://127\\.0\\.0\\.1:[0-9]+)");
        waitUntil([&] {
            std::smatch match;
            std::string text = readFile(m_log);
            if (std::regex_search(text, match, listening))
                m_address = match[1];
            return !m_address.empty();
        }, 20s);
    }
    ~LoopbackWorkspace()
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

    std::string const& address() const { return m_address; }
    std::string log() const { return readFile(m_log); }

private:
    pid_t m_pid = -1;
    std::filesystem::path m_log;
    std::string m_address;
};

TEST_F(AppRun, CloudModeShowsTheWebAppAgainstTheWorkspaceAddress)
{
    LoopbackWorkspace workspace;
    ASSERT_FALSE(workspace.address().empty()) << workspace.log();
    Preferences::shared().setString(PreferenceKey::cloudBase, workspace.address());
    // The workspace's token, in the login keyring of the app's session.
    bus.startKeyring();
    auto stored = runInChildProcess("AppRunChild.StoresTheCloudToken",
        { { "DBUS_SESSION_BUS_ADDRESS", bus.address() }, { "VANTREL_TEST_CLOUD_TOKEN", LoopbackWorkspace::token } });
    ASSERT_TRUE(stored.passed) << stored.output;

    auto environment = desktopEnvironment();
    environment.emplace_back("VANTREL_MODE", "cloud");
    AppProcess app(environment);
    ASSERT_TRUE(waitForMainWindow()) << app.output();

    // In cloud mode nobody but the page asks this address for its health, with the token.
    ASSERT_TRUE(waitUntil([&] { return workspace.log().find("OPTIONS /health") != std::string::npos
                                    && workspace.log().find("GET /health 200") != std::string::npos; }, 90s))
        << workspace.log() << app.output();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(display.saveScreen(screenArtifactsDirectory() / "app-cloud-web-app.png"));

    quit(app);
    // No engine of the app's own ever ran.
    EXPECT_FALSE(std::filesystem::exists(EngineManager::logFileURL()));
    EXPECT_FALSE(std::filesystem::exists(EngineManager::recordFile()));
    Preferences::shared().reload();
    EXPECT_FALSE(Preferences::shared().string(PreferenceKey::mode));
}

TEST(AppRunChild, StoresTheCloudToken)
{
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    EXPECT_FALSE(SecretStore::save(std::getenv("VANTREL_TEST_CLOUD_TOKEN"), SecretItem::cloudToken()));
}

} // namespace
} // namespace vantrel::testing
