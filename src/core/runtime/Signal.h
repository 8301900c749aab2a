#pragma once

#include <glib-object.h>

#include <utility>

namespace vantrel {

// Connects a GObject signal to a C++ callable. `Signature` is the signal's C handler type without
// the trailing user-data pointer, e.g. `void(GtkButton*)`. The callable is destroyed with the
// connection, so captured state never leaks.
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

template<typename Signature, typename Function>
gulong connectSignal(gpointer instance, char const* signal, Function function,
    GConnectFlags flags = GConnectFlags(0))
{
    return SignalConnector<Signature>::connect(instance, signal, std::move(function), flags);
}

} // namespace vantrel
