/*
 * Moves a connection to the heap and lets a weak-reference callback on the owner delete it, which
 * disconnects the handler.
 */
#include "core/runtime/Signal.h"

namespace vantrel {

void holdUntilFinalized(gpointer owner, SignalConnection connection)
{
    auto* held = new SignalConnection(std::move(connection));
    g_object_weak_ref(G_OBJECT(owner), [](gpointer data, GObject*) { delete static_cast<SignalConnection*>(data); }, held);
}

} // namespace vantrel
