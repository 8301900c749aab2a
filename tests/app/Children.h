#pragma once

#include "core/runtime/GObjectPtr.h"

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

// A program run as a child of the test, with this process's environment changed by `environment`
// (a value of nothing removes the variable) and its output in files. A child still running when
// the object goes is killed and reaped.
class ChildProcess {
public:
    using Environment = std::map<std::string, std::optional<std::string>>;

    ChildProcess(std::filesystem::path const& program, std::vector<std::string> const& arguments,
        Environment const& environment = {});
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    pid_t pid() const { return m_pid; }
    bool running();
    void signal(int number);

    // The exit status once the child has exited normally; -1 if a signal ended it; nothing if it
    // still runs when the time is up.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    std::string standardOutput() const;
    std::string standardError() const;
    // Both outputs, labelled, for failure messages.
    std::string report() const;

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::filesystem::path m_output;
    std::filesystem::path m_errors;
};

// A session bus of the test's own. The app is one instance per bus, so every test that runs it
// needs a bus nobody else uses. Nothing is activated on it: no keyring, settings or portal service
// starts for a test that does not ask for one.
class PrivateBus {
public:
    PrivateBus();
    std::string const& address() const { return m_address; }

    // Waits until `name` has an owner on this bus.
    bool waitForName(std::string const& name, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Activates an action of the running app through its action interface, as the desktop does.
    bool activateAction(std::string const& action);
    // The names of the app's actions; a round trip that the app answers after everything sent to it
    // before.
    std::vector<std::string> listActions();

private:
    GDBusConnection* connection();

    std::optional<ChildProcess> m_daemon;
    std::string m_address;
    GObjectPtr<GDBusConnection> m_connection;
};

// Runs `condition` every 50 milliseconds until it holds or the time is up.
bool waitUntil(std::function<bool()> const& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace vantrel::testing
