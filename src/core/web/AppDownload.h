#pragma once

#include "core/runtime/Result.h"
#include "core/web/AppSchemeHandler.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// A download of one of the web app's own files (an `<a download>` link to a vantrel-app address).
// WebKit cannot download its custom schemes' addresses, so the shell saves such a file itself,
// straight from the web root, as the scheme would answer it.
namespace AppDownload {

// The file's content as the scheme answers the address; none for another scheme or an answer
// other than 200 (a missing file, a path outside the root).
std::optional<std::string> content(AppSchemeHandler const& handler, std::string_view uri);

// The name the saved file gets: the link's download attribute when it names one, else the
// address's last path segment, decoded.
std::string fileName(std::string_view uri, std::string const& linkName);

// Writes `content` into `folder` under the first free name for `name` ("name 2.ext" and so on,
// as for every download), never over an existing file; `taken` adds names in use elsewhere.
Result<std::filesystem::path> save(std::filesystem::path const& folder, std::string const& name, std::string const& content,
    std::function<bool(std::filesystem::path const&)> const& taken);

} // namespace AppDownload

// How often finished downloads open the file manager: once, then not again until a few seconds
// have passed, so a burst of downloads (a page that saves thirty files) opens one window.
class RevealLimit {
public:
    static constexpr std::chrono::seconds interval { 3 };

    // Whether a download finished at `now` is shown; counts it as shown when it is.
    bool due(std::chrono::steady_clock::time_point now);

private:
    std::optional<std::chrono::steady_clock::time_point> m_last;
};

} // namespace vantrel
