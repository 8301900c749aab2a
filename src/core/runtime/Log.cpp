/*
 * Hands a message to GLib's log as a warning in the "vantrel" domain.
 */
#include "core/runtime/Log.h"

#include <glib.h>

namespace vantrel::log {

void warning(std::string_view message)
{
    // The explicit length is needed because a string_view may lack a terminating null.
    g_log("vantrel", G_LOG_LEVEL_WARNING, "%.*s", static_cast<int>(message.size()), message.data());
}

} // namespace vantrel::log
