#pragma once

#include "Children.h"
#include "Desktop.h"

#include "support/ChildProcess.h"
#include "support/KeyringBus.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

// Bounds for a loaded two-core machine; they only end a hang.
inline constexpr std::chrono::seconds patience { 90 };

std::filesystem::path appProgram();
std::filesystem::path stagedEngine();
std::filesystem::path dataFolder();

// Changes to the test's environment for the app: a value of nothing removes the variable.
using Changes = std::map<std::string, std::optional<std::string>>;
ChildProcess::Environment environmentWith(Changes const& changes);

// The app in a session of its own: its own bus and display, the test's home folders. What the
// session needs before the app starts (a keyring, say) is set up by `prepare`.
class RunningApp {
public:
    explicit RunningApp(Changes changes = {}, std::function<void(KeyringBus&)> const& prepare = {});

    ChildProcess& process() { return *m_process; }
    KeyringBus const& bus() const { return m_bus; }
    std::string const& display() const { return m_display.name(); }
    std::vector<TopLevel> windows() const { return windowsOf(display(), m_process->pid()); }
    std::optional<TopLevel> mainWindow() const;

    // Another launch of the app in the same session, with `changes` to its environment.
    ChildProcess launchAgain(std::vector<std::string> arguments = {}, Changes changes = {}) const;

private:
    Changes sessionEnvironment() const;

    PrivateDisplay m_display;
    KeyringBus m_bus;
    std::optional<ChildProcess> m_process;
};

std::string titles(std::vector<TopLevel> const& windows);

// The launch record's process id, once the record names a live process.
std::optional<pid_t> recordedEngine();

// What the engines of this test wrote, for failure messages.
std::string engineLog();

// Local mode, onboarded, with the staged reference engine as the engine program.
Changes localMode();

} // namespace vantrel::testing
