#pragma once

#include "support/ChildProcess.h"
#include "support/KeyringBus.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

// The running app's actions on its bus, reached the way the desktop reaches them.
bool activateAppAction(KeyringBus const& bus, std::string const& action);
// The names of the app's actions. The app answers after everything sent to it before, so this is
// also a round trip.
std::vector<std::string> listAppActions(KeyringBus const& bus);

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
