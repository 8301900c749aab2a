#include "core/runtime/MainLoop.h"

#include <glib.h>

namespace vantrel {

void dispatch(std::function<void()> function)
{
    auto* heap = new std::function<void()>(std::move(function));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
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
