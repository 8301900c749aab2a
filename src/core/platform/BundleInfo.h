#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::BundleInfo {

// The app's resources folder: <prefix>/lib/vantrel-studio beside the executable's bin folder. It
// holds info.json, web/ and engine/.
std::filesystem::path resourcesDirectory();

// Points the lookups at another resources folder (tests, tools that are not the app binary).
void setResourcesDirectory(std::filesystem::path folder);

// A string entry of info.json; a missing key, a key of another type or an unreadable file is absent.
std::optional<std::string> string(std::string_view key);

std::string version(); // CFBundleShortVersionString, or "" when absent
std::string buildNumber(); // CFBundleVersion, or "" when absent

} // namespace vantrel::BundleInfo
