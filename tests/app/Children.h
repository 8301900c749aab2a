#pragma once

#include "core/runtime/GObjectPtr.h"
#include "support/ChildProcess.h"

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

// A session bus of the test's own. The app is one instance per bus, so every test that runs it
// needs a bus nobody else uses. Nothing is activated on it: no keyring, settings or portal service
// starts for a test that does not ask for one.
class PrivateBus {
public:
    PrivateBus();
    std::string const& address() const { return m_address; }

    // Waits until `name` has an owner on this bus.
    bool waitForName(std::string const& name, std::chrono::milliseconds timeout);
    // Activates an action of the running app through its action interface, as the desktop does.
    bool activateAction(std::string const& action);
    // The names of the app's actions. The app answers after everything sent to it before, so this
    // is also a round trip.
    std::vector<std::string> listActions();

private:
    GDBusConnection* connection();

    std::optional<ChildProcess> m_daemon;
    std::string m_address;
    GObjectPtr<GDBusConnection> m_connection;
};

// An X display of the test's own. Key presses and the keyboard focus belong to the whole display,
// so a test that types into the app must not share one with tests that look at focused widgets.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(PrivateDisplay const&) = delete;
    PrivateDisplay& operator=(PrivateDisplay const&) = delete;

    // The display's name, as DISPLAY gives it.
    std::string const& name() const { return m_name; }

private:
    std::optional<ChildProcess> m_server;
    std::string m_name;
};

// Checks `condition` every 50 milliseconds until it holds or the time is up.
bool waitUntil(std::function<bool()> const& condition, std::chrono::milliseconds timeout);

} // namespace vantrel::testing
