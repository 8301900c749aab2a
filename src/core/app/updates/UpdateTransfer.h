#pragma once

#include "core/runtime/Result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantrel {

// How the updater talks to its server. Only https is spoken, redirects included; certificates are
// checked against the system's authorities, or against `authorityFile` alone when it is set (only
// tests construct an updater with one; nothing a user can set reaches it).
struct UpdateTransferSettings {
    std::chrono::milliseconds feedTimeout { std::chrono::seconds(20) };
    // A download that receives nothing for this long has stalled; a slow one may take as long as it needs.
    std::chrono::seconds stallTimeout { 30 };
    std::optional<std::filesystem::path> authorityFile;
    std::string userAgent = "Vantrel Studio";
};

// Fetches the feed. Blocks; run it on a background thread.
[[nodiscard]] Result<std::string> fetchUpdateFeed(std::string const& url, UpdateTransferSettings const& settings);

// Downloads `url` into `file` (created anew with mode 0600), stopping as soon as more than
// `expectedLength` bytes arrive. `progress` gets the bytes received so far and the total (the
// expected length); returning false from it cancels. Blocks; run it on a background thread. A
// failed or cancelled download removes the file.
[[nodiscard]] Result<void> downloadUpdate(std::string const& url, std::filesystem::path const& file, std::uint64_t expectedLength,
    UpdateTransferSettings const& settings, std::function<bool(std::uint64_t received)> const& progress);

} // namespace vantrel
