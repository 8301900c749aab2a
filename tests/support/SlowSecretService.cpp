/*
 * Takes the Secret Service's name on a bus and fails each method call it receives after a fixed
 * delay. Three threads cooperate: the constructor waits for the service thread to report whether
 * it got the name, GDBus's worker thread intercepts the calls, and timers on the service thread's
 * private context send the errors. The destructor stops that loop and joins the thread.
 */
#include "support/SlowSecretService.h"

#include <gio/gio.h>

#include <future>

namespace vantrel::testing {

namespace {

// What the filter needs to schedule an answer. It lives on the service thread's stack and is
// handed over as a raw pointer, so it must stay in scope while the loop runs.
struct Service {
    std::chrono::milliseconds delay;
    GMainContext* context;
    GDBusConnection* connection = nullptr;
};

struct PendingCall {
    GDBusConnection* connection;
    GDBusMessage* call;
};

// Runs on the connection's worker thread: every method call is taken off the connection here and
// answered with an error from the service's own thread, after the delay.
GDBusMessage* answerLater(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data)
{
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    auto* service = static_cast<Service*>(data);
    // The filter owns the message it is given, and returning null below keeps it from GDBus's own
    // dispatch, so that reference moves into the pending call. The connection needs an extra one
    // to last until the timer fires.
    auto* pending = new PendingCall { G_DBUS_CONNECTION(g_object_ref(connection)), message };
    // Each call gets its own timer, so delays overlap instead of adding up: with 500 ms, calls
    // arriving at 0 and 100 ms are answered at 500 and 600.
    GSource* timer = g_timeout_source_new(static_cast<guint>(service->delay.count()));
    g_source_set_callback(timer, [](gpointer data) -> gboolean {
        auto* call = static_cast<PendingCall*>(data);
        GDBusMessage* error = g_dbus_message_new_method_error(call->call, "org.freedesktop.DBus.Error.Failed", "The keyring took too long");
        g_dbus_connection_send_message(call->connection, error, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(error);
        return G_SOURCE_REMOVE;
    }, pending, [](gpointer data) {
        auto* call = static_cast<PendingCall*>(data);
        g_object_unref(call->call);
        g_object_unref(call->connection);
        delete call;
    });
    g_source_attach(timer, service->context);
    g_source_unref(timer);
    return nullptr;
}

} // namespace

SlowSecretService::SlowSecretService(std::string address, std::chrono::milliseconds delay)
    : m_delay(delay)
    , m_context(g_main_context_new())
    , m_loop(g_main_loop_new(m_context, FALSE))
{
    std::promise<bool> owned;
    auto answer = owned.get_future();
    m_thread = std::thread([this, address, &owned] {
        g_main_context_push_thread_default(m_context);
        Service service { m_delay, m_context };
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        bool ready = false;
        if (connection) {
            // Flag 4 is D-Bus's "do not queue": if the name is taken, the request fails at once.
            // Reply 1 means primary owner, the sole result accepted as ready.
            GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                ready = result == 1;
                g_variant_unref(reply);
            }
            if (ready)
                g_dbus_connection_add_filter(connection, answerLater, &service, nullptr);
        }
        // Releases the constructor, whose stack holds the promise, so the thread must not touch
        // `owned` after this.
        owned.set_value(ready);
        if (ready)
            g_main_loop_run(m_loop);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(m_context);
    });
    m_ready = answer.get();
}

SlowSecretService::~SlowSecretService()
{
    g_main_loop_quit(m_loop);
    m_thread.join();
    // The thread uses the loop and context until it returns, so they are released after the join.
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

} // namespace vantrel::testing
