#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace vantrel {

// One connection of a GObject signal to a C++ callable, as a value: destroying it (or calling
// disconnect) disconnects the handler. It holds the instance only weakly, so it may outlive it.
class [[nodiscard]] SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong handler)
        : m_instance(std::make_unique<GWeakRef>())
        , m_handler(handler)
    {
        g_weak_ref_init(m_instance.get(), instance);
    }
    SignalConnection(SignalConnection&& other) noexcept = default;
    SignalConnection& operator=(SignalConnection&& other) noexcept
    {
        if (this != &other) {
            disconnect();
            m_instance = std::move(other.m_instance);
            m_handler = std::exchange(other.m_handler, 0);
        }
        return *this;
    }
    ~SignalConnection() { disconnect(); }

    void disconnect()
    {
        if (!m_instance)
            return;
        if (gpointer instance = g_weak_ref_get(m_instance.get())) {
            if (g_signal_handler_is_connected(instance, m_handler))
                g_signal_handler_disconnect(instance, m_handler);
            g_object_unref(instance);
        }
        g_weak_ref_clear(m_instance.get());
        m_instance.reset();
        m_handler = 0;
    }

private:
    std::unique_ptr<GWeakRef> m_instance;
    gulong m_handler = 0;
};

// Keeps `connection` until `owner` is finalized: for a handler on another object (a window, the
// style manager) that works for `owner`.
void holdUntilFinalized(gpointer owner, SignalConnection connection);

namespace detail {

// `Signature` is the signal's C handler type without the trailing user-data pointer, e.g.
// `void(GtkButton*)`. The callable is destroyed with the handler, so captured state never leaks.
template<typename Signature>
struct SignalConnector;

template<typename Return, typename... Args>
struct SignalConnector<Return(Args...)> {
    template<typename Function>
    static gulong connect(gpointer instance, char const* signal, Function function, GConnectFlags flags)
    {
        auto* heap = new Function(std::move(function));
        auto trampoline = +[](Args... args, gpointer data) -> Return {
            return (*static_cast<Function*>(data))(args...);
        };
        return g_signal_connect_data(
            instance, signal, G_CALLBACK(trampoline), heap,
            [](gpointer data, GClosure*) { delete static_cast<Function*>(data); }, flags);
    }
};

} // namespace detail

// Connects a GObject signal to a C++ callable: `connectSignal<void(GtkButton*)>(button, "clicked",
// [this](GtkButton*) { ... })`. Whoever the callable works for holds the connection.
template<typename Signature, typename Function>
SignalConnection connectSignal(gpointer instance, char const* signal, Function function,
    GConnectFlags flags = GConnectFlags(0))
{
    return { instance, detail::SignalConnector<Signature>::connect(instance, signal, std::move(function), flags) };
}

// The same, for a handler that touches only the instance itself (and what outlives it): it lives as
// long as the instance, and nobody needs to hold it.
template<typename Signature, typename Function>
void connectForInstanceLifetime(gpointer instance, char const* signal, Function function,
    GConnectFlags flags = GConnectFlags(0))
{
    detail::SignalConnector<Signature>::connect(instance, signal, std::move(function), flags);
}

} // namespace vantrel
