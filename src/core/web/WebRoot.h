#pragma once

#include <filesystem>
#include <optional>

namespace vantrel {

// The web app's folder: VANTREL_WEB_DIR when it holds index.html (a development build), else the
// resources folder's web/ when it does, else nothing. Looked up afresh on every call, from any
// thread.
std::optional<std::filesystem::path> webRoot();

} // namespace vantrel
