#include "core/runtime/MainLoop.h"

#include <glib.h>

namespace vantrel {

void dispatch(std::function<void()> function)
{
    // Always queued, also when called on the main thread, so that dispatched functions run in the
    // order they were dispatched and never inside the caller.
    auto* heap = new std::function<void()>(std::move(function));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

bool isMainThread()
{
    return g_main_context_is_owner(g_main_context_default());
}

void adoptMainThread()
{
    g_main_context_acquire(g_main_context_default());
}

} // namespace vantrel
