/*
 * Launches the staged vantrel-studio program as a child process on a private bus and display, and
 * gives tests ways to inspect it. The RunningApp constructor combines the caller's environment
 * changes with the session's, starts the program and returns only once its bus name is taken and
 * its main window is up, so a test can act on it at once. The free functions at the end read the
 * engine's record and log from the data folder, or build the changes for a run against the staged
 * engine.
 */
#include "RunningApp.h"

#include "core/platform/Preferences.h"
#include "core/runtime/Files.h"
#include "support/Engines.h"
#include "support/Processes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <stdexcept>

namespace vantrel::testing {

namespace {

// The apps of these tests launch engines on the loopback, as other test programs do. The tests keep
// the shared network rather than a private one: an X server started in a network of its own takes
// a display number that is in use outside it, and ending it removes that display's socket.
class EngineIsolation : public ::testing::Environment {
public:
    void SetUp() override { holdPreferredEnginePort(); }
};

// GoogleTest owns the registered environment, so nothing here deletes it. The static initializer
// registers it before the tests run.
auto* const isolation = ::testing::AddGlobalTestEnvironment(new EngineIsolation);

} // namespace

std::filesystem::path appProgram()
{
    return std::filesystem::path(VANTREL_STAGE_DIR) / "bin" / "vantrel-studio";
}

std::filesystem::path stagedEngine()
{
    return std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio" / "engine" / "vantrel-studio-api";
}

std::filesystem::path dataFolder()
{
    return std::getenv("VANTREL_HOME");
}

ChildProcess::Environment environmentWith(Changes const& changes)
{
    auto environment = inheritedEnvironment();
    // An empty string still sets the variable; only nullopt removes an inherited one.
    for (auto const& [name, value] : changes) {
        if (value)
            environment[name] = *value;
        else
            environment.erase(name);
    }
    return environment;
}

RunningApp::RunningApp(Changes changes, std::function<void(KeyringBus&)> const& prepare)
{
    // The display and bus members already exist here, but the app does not, so whatever `prepare`
    // sets up is there from the app's first moment.
    if (prepare)
        prepare(m_bus);
    // emplace leaves existing keys alone, so a DISPLAY given by the caller wins over the
    // session's.
    for (auto const& [name, value] : sessionEnvironment())
        changes.emplace(name, value);
    m_process.emplace(ChildProcess::Options { appProgram(), "", {}, environmentWith(changes) });
    if (!m_bus.waitForName("app.vantrel.Studio", patience))
        throw std::runtime_error("the app did not take its name on the bus: " + m_process->errors());
    if (!waitUntil([&] { return mainWindow().has_value(); }, patience))
        throw std::runtime_error("the app showed no main window: " + m_process->errors());
}

std::optional<TopLevel> RunningApp::mainWindow() const
{
    for (auto const& window : windows()) {
        if (window.title == "Vantrel Studio")
            return window;
    }
    return std::nullopt;
}

ChildProcess RunningApp::launchAgain(std::vector<std::string> arguments, Changes changes) const
{
    // Unlike in the constructor, the session's values win here, which keeps the second launch on
    // the same bus and display.
    for (auto const& [name, value] : sessionEnvironment())
        changes.insert_or_assign(name, value);
    return ChildProcess({ appProgram(), "", std::move(arguments), environmentWith(changes) });
}

Changes RunningApp::sessionEnvironment() const
{
    // With WAYLAND_DISPLAY removed, GTK cannot choose a Wayland compositor over the private X
    // display.
    return { { "DBUS_SESSION_BUS_ADDRESS", m_bus.address() }, { "DISPLAY", m_display.name() },
        { "WAYLAND_DISPLAY", std::nullopt }, { "GTK_A11Y", "none" } };
}

std::string titles(std::vector<TopLevel> const& windows)
{
    std::string text;
    for (auto const& window : windows)
        text += "\"" + window.title + "\" ";
    return text;
}

std::optional<pid_t> recordedEngine()
{
    auto text = readWholeFile(dataFolder() / "engine.json");
    if (!text)
        return std::nullopt;
    // Parsing without exceptions turns malformed text, such as a half-written record, into a
    // discarded value, which fails is_object().
    auto record = nlohmann::json::parse(*text, nullptr, false);
    if (!record.is_object() || !record.contains("pid") || !record["pid"].is_number_integer())
        return std::nullopt;
    auto pid = record["pid"].get<pid_t>();
    return processIsRunning(pid) ? std::optional<pid_t>(pid) : std::nullopt;
}

std::string engineLog()
{
    return "\nengine log:\n" + readWholeFile(dataFolder() / "logs" / "vantrel-studio-api.log").value_or("(none)");
}

Changes localMode()
{
    // Besides returning changes, this writes to the test process's own shared preferences, so the
    // mode outlasts the call.
    Preferences::shared().setString(PreferenceKey::mode, "local");
    return { { "VANTREL_MODE", "local" }, { "VANTREL_STUDIO_API_PATH", stagedEngine().string() } };
}

} // namespace vantrel::testing
