#pragma once

#include <string_view>

namespace vantrel::log {

// The shell keeps no log file of its own; warnings go to standard error through GLib, so they
// show up in the journal when the app runs from the desktop. Never pass a secret here.
void warning(std::string_view message);

} // namespace vantrel::log
