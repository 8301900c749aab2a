#include "Children.h"

#include "support/TestEnvironment.h"

#include <csignal>
#include <stdexcept>
#include <thread>

namespace vantrel::testing {

namespace {

constexpr char appObjectPath[] = "/app/vantrel/Studio";
constexpr char appName[] = "app.vantrel.Studio";

} // namespace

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
    m_daemon.emplace(ChildProcess::Options { "/usr/bin/dbus-daemon", "",
        { "--config-file=" + (folder / "session.conf").string(), "--nofork", "--print-address=1" }, inheritedEnvironment() });
    auto line = m_daemon->nextLine(std::chrono::seconds(60));
    if (!line)
        throw std::runtime_error("the private session bus did not start: " + m_daemon->errors());
    m_address = *line;
}

PrivateDisplay::PrivateDisplay()
{
    // -noreset keeps the display up while clients come and go; the server writes its number once it
    // accepts them.
    m_server.emplace(ChildProcess::Options { "/usr/bin/Xvfb", "",
        { "-displayfd", "1", "-screen", "0", "1920x1080x24", "-noreset", "-nolisten", "tcp" }, inheritedEnvironment() });
    auto line = m_server->nextLine(std::chrono::seconds(60));
    if (!line)
        throw std::runtime_error("the private display did not start: " + m_server->errors());
    m_name = ":" + *line;
}

PrivateDisplay::~PrivateDisplay()
{
    // Ended this way the server removes its socket and lock file.
    m_server->signal(SIGTERM);
    m_server->wait();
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
