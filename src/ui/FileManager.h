#pragma once

#include <filesystem>
#include <functional>

namespace vantrel {

// Asks the desktop's file manager to show `file` selected in its folder (the file need not exist
// yet). Without a file manager on the session bus, the nearest existing folder that holds it opens
// with its default handler instead. `done`, when given, runs on the main loop once the request has
// been handed on (or has failed everywhere).
void revealInFileManager(std::filesystem::path const& file, std::function<void()> done = {});

} // namespace vantrel
