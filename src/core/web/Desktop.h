#pragma once

#include "core/runtime/Result.h"

#include <filesystem>
#include <string>

namespace vantrel::desktop {

// Hands an address to the desktop's default handler (browser, mail program, file manager).
Result<void> openUri(std::string const& uri);

// Shows the file selected in the file manager (org.freedesktop.FileManager1 on the session bus);
// without one, opens the folder that holds it. Returns at once; the answer comes later.
void revealFile(std::filesystem::path const& file);

} // namespace vantrel::desktop
