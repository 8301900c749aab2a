/*
 * Answers the freedesktop ShowItems call on a connection the test supplies, so that a test can
 * check which URIs would have been shown. The constructor exports the object and asks for the
 * well-known name. Calls and the name's arrival are both delivered by the main context that was
 * the thread's default at construction, so that context has to be iterated before `owned` or
 * `shown` change.
 */
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace vantrel::testing {

// A file manager on a private session bus: it records the items it is asked to show.
class FileManagerPeer {
public:
    explicit FileManagerPeer(GDBusConnection* bus)
        : m_bus(bus)
    {
        static constexpr char introspection[] = R"(<node><interface name="org.freedesktop.FileManager1">
            <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startupId" direction="in"/></method>
            </interface></node>)";
        m_info = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static GDBusInterfaceVTable const table = {
            [](GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
                GDBusMethodInvocation* invocation, gpointer data) {
                auto* peer = static_cast<FileManagerPeer*>(data);
                g_autofree char const** uris = nullptr;
                char const* startup = nullptr;
                g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
                for (auto** uri = uris; uri && *uri; ++uri)
                    peer->shown.push_back(std::string(method) + " " + *uri);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr, nullptr, {}
        };
        m_object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", m_info->interfaces[0], &table, this, nullptr, nullptr);
        m_name = g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            [](GDBusConnection*, char const*, gpointer data) { static_cast<FileManagerPeer*>(data)->owned = true; }, nullptr, this, nullptr);
    }
    ~FileManagerPeer()
    {
        g_bus_unown_name(m_name);
        g_dbus_connection_unregister_object(m_bus, m_object);
        g_dbus_node_info_unref(m_info);
    }

    bool owned = false;
    std::vector<std::string> shown;

private:
    // Borrowed without a reference, so the connection must outlive this object.
    GDBusConnection* m_bus;
    GDBusNodeInfo* m_info;
    guint m_object;
    guint m_name;
};

} // namespace vantrel::testing
