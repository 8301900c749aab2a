#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace vantrel {
class TaskScope;
class EngineManager;
}

namespace vantrel::testing {

// Each test program runs in a temporary root of its own: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME and VANTREL_HOME point inside it, and it is removed when the program ends.
void setUpTestEnvironment();
void tearDownTestEnvironment();
std::filesystem::path testRoot();

// A new empty folder inside the test root.
std::filesystem::path makeTemporaryDirectory(std::string const& name = "tmp");

void writeFile(std::filesystem::path const& file, std::string const& content, mode_t mode = 0644);
// Writes an executable script; `body` follows a "#!/bin/sh" line.
void writeScript(std::filesystem::path const& file, std::string const& body);
std::string readFile(std::filesystem::path const& file);

// Iterates the main loop until `condition` holds or the time is up; returns the condition's value.
bool runMainLoopUntil(std::function<bool()> const& condition,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Iterates the main loop for the given time.
void runMainLoopFor(std::chrono::milliseconds duration);

// Moves this process into a loopback network of its own (a network namespace; without root, inside a
// user namespace that maps the user to itself), so that its ports, 41787 among them, are its own and
// its children's. Call it before any thread starts. Abstract Unix sockets are per network too, so a
// process that talks to a D-Bus bus at an abstract address must not call it. False when the system
// does not allow it.
bool enterPrivateLoopback();

// Restores an environment variable when it goes out of scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(char const* name, char const* value);
    ~ScopedEnvironment();
    ScopedEnvironment(ScopedEnvironment const&) = delete;
    ScopedEnvironment& operator=(ScopedEnvironment const&) = delete;

private:
    std::string m_name;
    std::string m_previous;
    bool m_hadValue;
};

// The scope of the tasks a test starts and lets run on their own.
TaskScope& testTasks();

// Stops the supervisor and runs the main loop until its engine has ended.
void stopAndWait(EngineManager& manager);

} // namespace vantrel::testing
