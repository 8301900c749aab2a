/*
 * Gives tests a D-Bus session bus of their own and, on request, a keyring daemon that owns the
 * secrets name on it. The constructor starts the bus and keeps its address and process id; what
 * follows reaches the bus through that address, each operation on a fresh connection. PromptWatch
 * turns one such connection into a monitor and counts the prompts that other clients ask for.
 * Failures to start, connect, lock or watch are thrown as std::runtime_error, while a call that
 * gets no reply comes back as null.
 */
#include "support/KeyringBus.h"

#include "support/TestEnvironment.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace vantrel::testing {

namespace {

// A session bus without <standard_session_servicedirs/>: a name that nobody owns stays unowned
// instead of activating the desktop's keyring or prompter.
constexpr char const* busConfiguration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@FOLDER@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Opens a connection apart from GLib's shared session connection; the caller owns the reference.
// The message-bus flag makes GDBus register with the bus, which has to happen before it will route
// any calls.
GDBusConnection* connect(std::string const& address)
{
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
            | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot connect to the private bus: " + message);
    }
    return connection;
}

// A failed call counts as "no owner", so a polling caller simply tries again.
bool nameHasOwner(GDBusConnection* connection, char const* name)
{
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply)
        return false;
    // g_variant_get stores a whole gboolean, which is wider than a C++ bool, so the result needs
    // this type.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

} // namespace

KeyringBus::KeyringBus()
{
    m_folder = makeTemporaryDirectory("bus");
    std::string configuration = busConfiguration;
    // The placeholder is 8 characters long. The bus then creates its socket inside this object's
    // own folder.
    configuration.replace(configuration.find("@FOLDER@"), 8, m_folder.string());
    writeFile(m_folder / "session.conf", configuration);

    std::string config = "--config-file=" + (m_folder / "session.conf").string();
    // Address and process id both go to standard output, one per line, in the order they are read
    // below. With --fork the launched process exits once the daemon is set up, which lets the
    // synchronous spawn return.
    char const* argv[] = { "dbus-daemon", config.c_str(), "--print-address=1", "--print-pid=1", "--fork", "--nopidfile", nullptr };
    gchar* output = nullptr;
    gchar* errors = nullptr;
    gint status = 0;
    GError* error = nullptr;
    bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
        &output, &errors, &status, &error);
    // Both strings stay null when the spawn itself fails, and then the GError holds the reason.
    std::string printed = output ? output : "";
    std::string complaint = errors ? errors : (error ? error->message : "");
    g_free(output);
    g_free(errors);
    g_clear_error(&error);
    std::istringstream lines(printed);
    std::getline(lines, m_address);
    lines >> m_busPid;
    if (!ran || m_address.empty() || m_busPid <= 0)
        throw std::runtime_error("dbus-daemon did not start: " + complaint);
}

KeyringBus::~KeyringBus()
{
    // The keyring daemon goes first, while its bus is still there. It is a direct child and must
    // be reaped; the bus forked itself away from this process, so it can only be signalled.
    if (m_keyringPid > 0) {
        kill(m_keyringPid, SIGTERM);
        waitpid(m_keyringPid, nullptr, 0);
    }
    if (m_busPid > 0)
        kill(m_busPid, SIGTERM);
}

// Affects only connections opened afterwards: a shared session connection that GLib already holds
// stays on its old bus.
void KeyringBus::useInThisProcess() const
{
    setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
}

void KeyringBus::startKeyring(Unlock unlock)
{
    // A runtime folder of its own keeps this daemon from finding the harness's keyring through
    // its control socket and handing over to it.
    auto runtime = m_folder / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

    std::vector<std::string> environment;
    // The two variables set below are dropped here first, so the daemon never sees two values for
    // one name. The display variables get no replacement, which leaves it no inherited display to
    // show a prompt on.
    for (char** entry = environ; *entry; ++entry) {
        std::string_view variable(*entry);
        if (!variable.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !variable.starts_with("XDG_RUNTIME_DIR=")
            && !variable.starts_with("DISPLAY=") && !variable.starts_with("WAYLAND_DISPLAY="))
            environment.emplace_back(variable);
    }
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_address);
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    // These pointers lead into the strings of `environment`, which must not grow or change until
    // the spawn is done.
    std::vector<char*> envp;
    for (auto& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    // In the foreground the daemon remains the process that was spawned, so the id kept below is
    // the one to signal and wait for.
    std::vector<char const*> argv = { "gnome-keyring-daemon", "--foreground", "--components=secrets" };
    if (unlock == Unlock::yes)
        argv.push_back("--unlock");
    argv.push_back(nullptr);

    gint input = -1;
    GError* error = nullptr;
    GPid pid = 0;
    // Without DO_NOT_REAP_CHILD the destructor's waitpid would have no child to wait for. The
    // input pipe exists only when a password is to be sent.
    bool started = g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv.data()), envp.data(),
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
        nullptr, nullptr, &pid, unlock == Unlock::yes ? &input : nullptr, nullptr, nullptr, &error);
    if (!started) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("gnome-keyring-daemon did not start: " + message);
    }
    // Stored before the wait below, so that the destructor still ends the daemon if that wait
    // throws.
    m_keyringPid = pid;
    if (input >= 0) {
        // The login keyring's password; an empty input would make the daemon ask through a prompt.
        [[maybe_unused]] auto written = write(input, "test", 4);
        // The daemon reads the password up to the end of its input, so closing the pipe completes
        // it.
        close(input);
    }

    if (!waitForName("org.freedesktop.secrets", std::chrono::seconds(30)))
        throw std::runtime_error("gnome-keyring-daemon did not take org.freedesktop.secrets");
}

// Looks before it checks the time, so even a zero timeout gets one look. With 120 ms and quick
// replies it looks at about 0, 50, 100 and 150 ms, then gives up.
bool KeyringBus::waitForName(char const* name, std::chrono::milliseconds timeout) const
{
    GDBusConnection* connection = connect(m_address);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool owned = false;
    while (!(owned = nameHasOwner(connection, name)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_object_unref(connection);
    return owned;
}

// Returns null on any failure, without the reason; otherwise the caller must unref the reply. A
// floating `parameters` is consumed. Each call comes from a new bus name, so nothing a service
// ties to its caller carries over to the next call.
GVariant* KeyringBus::call(char const* destination, char const* path, char const* interface, char const* method,
    GVariant* parameters) const
{
    GDBusConnection* connection = connect(m_address);
    GVariant* reply = g_dbus_connection_call_sync(connection, destination, path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
    g_object_unref(connection);
    return reply;
}

void KeyringBus::lockLoginKeyring() const
{
    GDBusConnection* connection = connect(m_address);
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&objects, "o", "/org/freedesktop/secrets/collection/login");
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "Lock", g_variant_new("(ao)", &objects), nullptr, G_DBUS_CALL_FLAGS_NONE,
        10000, nullptr, &error);
    g_object_unref(connection);
    if (!reply) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot lock the login keyring: " + message);
    }
    g_variant_unref(reply);
}

// The filter is added before the connection becomes a monitor, so no early prompt is missed. A
// monitor may no longer send messages, hence a connection used for nothing else.
PromptWatch::PromptWatch(KeyringBus const& bus)
    : m_connection(connect(bus.address()))
{
    // The filter runs on GDBus's own thread; the calls it takes are not handled any further, which
    // a monitor must not do anyway.
    m_filter = g_dbus_connection_add_filter(m_connection, &PromptWatch::filter, this, nullptr);
    GVariantBuilder rules;
    g_variant_builder_init(&rules, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&rules, "s", "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'");
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(asu)", &rules, 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot watch the private bus: " + message);
    }
    g_variant_unref(reply);
}

PromptWatch::~PromptWatch()
{
    // The filter holds a bare pointer to this object, so it is removed before the connection is
    // closed.
    g_dbus_connection_remove_filter(m_connection, m_filter);
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
}

GDBusMessage* PromptWatch::filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self)
{
    // Only the copies of other clients' calls are taken; the reply to BecomeMonitor goes on.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    // g_strcmp0 accepts null, which matters because a method call may leave out its interface.
    if (g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.Secret.Prompt") == 0
        && g_strcmp0(g_dbus_message_get_member(message), "Prompt") == 0)
        ++static_cast<PromptWatch*>(self)->m_prompts;
    // Returning null tells GDBus the message was taken, and the reference then belongs to this
    // function.
    g_object_unref(message);
    return nullptr;
}

// The count runs from construction and is not reset, so a test of one step compares it with an
// earlier value.
int PromptWatch::prompts() const
{
    // The monitor's copy of a call travels beside the call itself: give the bus a moment to pass on
    // what the caller has already seen answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return m_prompts.load();
}

} // namespace vantrel::testing
