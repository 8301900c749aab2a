#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _XDisplay Display;

namespace vantrel::testing {

// An X display of the test's own (Xvfb), so that the keyboard focus and the pictures of the
// screen belong to this test alone.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(PrivateDisplay const&) = delete;
    PrivateDisplay& operator=(PrivateDisplay const&) = delete;

    std::string const& name() const { return m_name; }

    // The mapped top-level window with this title, or 0.
    unsigned long findWindow(std::string const& title);
    // Gives the window the keyboard focus, as a window manager would, and presses a key on it.
    void pressKey(unsigned long window, char const* keysym);
    // The whole screen as a PNG file.
    bool saveScreen(std::filesystem::path const& file);

private:
    pid_t m_server = -1;
    std::string m_name;
    Display* m_display = nullptr;
};

// The app binary of this build, running with the test's environment plus the given variables.
class AppProcess {
public:
    AppProcess(std::vector<std::pair<std::string, std::string>> environment, std::filesystem::path binary = {});
    ~AppProcess();
    AppProcess(AppProcess const&) = delete;
    AppProcess& operator=(AppProcess const&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit status once the process has ended within the time, else none.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    std::string output() const;

private:
    pid_t m_pid = -1;
    std::filesystem::path m_outputFile;
    bool m_reaped = false;
};

// Activates one of the application's actions over its session bus, as a desktop shell or
// `gdbus call … org.gtk.Actions.Activate` does.
bool activateApplicationAction(std::string const& busAddress, std::string const& action);

} // namespace vantrel::testing
