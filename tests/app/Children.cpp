#include "Children.h"

#include "support/TestEnvironment.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantrel::testing {

namespace {

constexpr char appObjectPath[] = "/app/vantrel/Studio";
constexpr char appName[] = "app.vantrel.Studio";

} // namespace

ChildProcess::ChildProcess(std::filesystem::path const& program, std::vector<std::string> const& arguments,
    Environment const& environment)
{
    auto folder = makeTemporaryDirectory(program.filename().string());
    m_output = folder / "stdout";
    m_errors = folder / "stderr";

    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (auto const& [name, value] : environment) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> environmentText;
    for (auto const& [name, value] : variables)
        environmentText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : environmentText)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argumentText { program.string() };
    argumentText.insert(argumentText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentText)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child gets default signal handling and mask, whatever the test program has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    int failure = posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failure)
        throw std::runtime_error("cannot start " + program.string());
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

bool ChildProcess::running()
{
    return !waitForExit(std::chrono::milliseconds(0));
}

void ChildProcess::signal(int number)
{
    if (!m_status)
        ::kill(m_pid, number);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status) {
        int status = 0;
        pid_t reaped = waitpid(m_pid, &status, WNOHANG);
        if (reaped == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_status;
}

std::string ChildProcess::standardOutput() const
{
    return readFile(m_output);
}

std::string ChildProcess::standardError() const
{
    return readFile(m_errors);
}

std::string ChildProcess::report() const
{
    return "standard output:\n" + standardOutput() + "\nstandard error:\n" + standardError();
}

PrivateBus::PrivateBus()
{
    auto folder = makeTemporaryDirectory("bus");
    writeFile(folder / "session.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" + folder.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    m_daemon.emplace("/usr/bin/dbus-daemon",
        std::vector<std::string> { "--config-file=" + (folder / "session.conf").string(), "--nofork", "--print-address=1" });
    bool started = waitUntil([&] { return m_daemon->standardOutput().find('\n') != std::string::npos || !m_daemon->running(); },
        std::chrono::seconds(30));
    auto output = m_daemon->standardOutput();
    if (!started || output.find('\n') == std::string::npos)
        throw std::runtime_error("the private session bus did not start:\n" + m_daemon->report());
    m_address = output.substr(0, output.find('\n'));
}

GDBusConnection* PrivateBus::connection()
{
    if (!m_connection) {
        g_autoptr(GError) error = nullptr;
        m_connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(m_address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        if (!m_connection)
            throw std::runtime_error(std::string("cannot connect to the private bus: ") + error->message);
    }
    return m_connection.get();
}

bool PrivateBus::waitForName(std::string const& name, std::chrono::milliseconds timeout)
{
    return waitUntil([&] {
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply)
            g_variant_get(reply, "(b)", &owned);
        return owned == TRUE;
    }, timeout);
}

bool PrivateBus::activateAction(std::string const& action)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(connection(), appName, appObjectPath, "org.gtk.Actions", "Activate",
        g_variant_new("(s@av@a{sv})", action.c_str(), g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
    return reply != nullptr;
}

std::vector<std::string> PrivateBus::listActions()
{
    std::vector<std::string> names;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(connection(), appName, appObjectPath, "org.gtk.Actions", "List",
        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
    if (!reply)
        return names;
    g_autoptr(GVariantIter) iterator = nullptr;
    g_variant_get(reply, "(as)", &iterator);
    char const* name = nullptr;
    while (g_variant_iter_next(iterator, "&s", &name))
        names.push_back(name);
    return names;
}

bool waitUntil(std::function<bool()> const& condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace vantrel::testing
