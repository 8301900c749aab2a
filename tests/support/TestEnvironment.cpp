/*
 * Gives a test program a throwaway folder tree, file and main loop helpers, a network namespace
 * and a way to stop an engine. The setup makes the root folder on which the folder helper and the
 * teardown rely, so it has to run first. Waiting means iterating GLib's default main context on
 * the calling thread; stopping an engine builds on that, turning the loop until a spawned
 * coroutine sets a flag.
 */
#include "support/TestEnvironment.h"

#include "core/engine/EngineManager.h"
#include "core/runtime/TaskScope.h"

#include "core/platform/BundleInfo.h"
#include "core/runtime/MainLoop.h"

#include <fcntl.h>
#include <glib.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantrel::testing {

// Empty until setUpTestEnvironment() has run, which the teardown takes to mean that there is
// nothing to remove.
static std::filesystem::path s_root;

void setUpTestEnvironment()
{
    char const* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp() replaces the X's in place, so afterwards the
    // string is the real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantrel-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create the test folder");
    s_root = pattern;
    auto home = s_root / "home";
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(home / ".local" / "share");
    std::filesystem::create_directories(home / ".cache");
    // GLib looks up the home and XDG folders once and keeps the answer, so these must be set
    // before anything asks for them.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("VANTREL_HOME", (s_root / "vantrel-home").c_str(), 1);
    BundleInfo::setResourcesDirectory(std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio");
    adoptMainThread();
}

void tearDownTestEnvironment()
{
    // Stands before the early return, so it also happens when VANTREL_KEEP_TEST_ROOT, with
    // whatever value, keeps the folder.
    background::drain();
    if (s_root.empty() || std::getenv("VANTREL_KEEP_TEST_ROOT"))
        return;
    std::error_code error;
    std::filesystem::remove_all(s_root, error);
}

std::filesystem::path testRoot()
{
    return s_root;
}

std::filesystem::path makeTemporaryDirectory(std::string const& name)
{
    std::string pattern = (s_root / (name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

void writeFile(std::filesystem::path const& file, std::string const& content, mode_t mode)
{
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << content;
    // Closing flushes the content and ends the write access, without which running a fresh script
    // could fail as busy. The chmod() then sets the mode exactly, whatever the umask.
    stream.close();
    chmod(file.c_str(), mode);
}

void writeScript(std::filesystem::path const& file, std::string const& body)
{
    writeFile(file, "#!/bin/sh\n" + body + "\n", 0755);
}

std::string readFile(std::filesystem::path const& file)
{
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

bool runMainLoopUntil(std::function<bool()> const& condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Does not block, so the deadline is still noticed when no event comes; the short sleep is
        // taken only when nothing was dispatched.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void runMainLoopFor(std::chrono::milliseconds duration)
{
    auto deadline = std::chrono::steady_clock::now() + duration;
    // The condition ends the wait; the extra second only keeps the timeout from coming first.
    runMainLoopUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + std::chrono::seconds(1));
}

static bool bringUpLoopback()
{
    int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strcpy(request.ifr_name, "lo");
    bool up = ioctl(control, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(control, SIOCSIFFLAGS, &request) == 0;
    close(control);
    return up;
}

static void writeProcFile(char const* path, std::string const& text)
{
    int descriptor = open(path, O_WRONLY | O_CLOEXEC);
    if (descriptor >= 0) {
        [[maybe_unused]] auto written = ::write(descriptor, text.data(), text.size());
        close(descriptor);
    }
}

bool enterPrivateLoopback()
{
    if (unshare(CLONE_NEWNET) == 0)
        return bringUpLoopback();
    // Read before unshare(): inside a new user namespace without a map, both calls would return
    // the overflow id.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    // Without privileges the kernel accepts a gid_map only after setgroups is denied. User 1000
    // gets the map "1000 1000 1", a range of one id.
    writeProcFile("/proc/self/setgroups", "deny");
    writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    return bringUpLoopback();
}

ScopedEnvironment::ScopedEnvironment(char const* name, char const* value)
    : m_name(name)
{
    // Copied before the variable changes, since setenv() may invalidate the pointer. The flag
    // tells an unset variable from an empty one.
    char const* previous = std::getenv(name);
    m_hadValue = previous != nullptr;
    if (previous)
        m_previous = previous;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_hadValue)
        setenv(m_name.c_str(), m_previous.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

TaskScope& testTasks()
{
    // Never destroyed: its tasks may refer to objects that static destruction has already ended.
    static TaskScope* const tasks = new TaskScope;
    return *tasks;
}

void stopAndWait(EngineManager& manager)
{
    bool done = false;
    auto stopping = [](EngineManager& engine, bool& flag) -> Task<> {
        co_await engine.stop();
        flag = true;
    };
    testTasks().spawn(stopping(manager, done));
    runMainLoopUntil([&] { return done; }, std::chrono::seconds(10));
}

} // namespace vantrel::testing
