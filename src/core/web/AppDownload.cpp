/*
 * Saves files of the web app's own scheme to disk without a network download. content gets the
 * bytes through the scheme handler, fileName picks a name from the link or the address, and save
 * writes the bytes under a name that is still free. RevealLimit stands apart from these and only
 * spaces out how often a finished download is shown.
 */
#include "core/web/AppDownload.h"

#include "core/runtime/Files.h"
#include "core/web/NavigationPolicy.h"

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel::AppDownload {

namespace {

// The address's path as it stands (still percent-encoded), or none for a non-app address.
std::optional<std::string> appPath(std::string_view uri)
{
    if (NavigationPolicy::schemeOf(uri) != AppSchemeHandler::scheme)
        return std::nullopt;
    std::string const text(uri);
    g_autofree char* path = nullptr;
    if (!g_uri_split(text.c_str(), G_URI_FLAGS_ENCODED, nullptr, nullptr, nullptr, nullptr, &path, nullptr, nullptr, nullptr))
        return std::nullopt;
    return std::string(path ? path : "");
}

} // namespace

std::optional<std::string> content(AppSchemeHandler const& handler, std::string_view uri)
{
    auto path = appPath(uri);
    if (!path)
        return std::nullopt;
    auto answer = handler.respond(path->empty() ? "/" : *path);
    if (answer.status != 200)
        return std::nullopt;
    return std::move(answer.body);
}

std::string fileName(std::string_view uri, std::string const& linkName)
{
    if (!linkName.empty())
        return linkName;
    auto path = appPath(uri).value_or("");
    auto slash = path.rfind('/');
    std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
    // A segment with a broken escape, such as "100%.txt", keeps its raw form.
    return percentDecoded(segment).value_or(segment);
}

Result<std::filesystem::path> save(std::filesystem::path const& folder, std::string const& name, std::string const& content,
    std::function<bool(std::filesystem::path const&)> const& taken)
{
    if (auto made = ensureDirectory(folder, 0755); !made)
        return Error { made.error() };
    auto inUse = [&](std::filesystem::path const& path) {
        std::error_code error;
        // symlink_status does not follow links, so a dangling link counts as in use. O_EXCL below
        // refuses such a name as well.
        return std::filesystem::exists(std::filesystem::symlink_status(path, error)) || (taken && taken(path));
    };
    // A file that appears between the choice and the creation only moves this one to the next name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto destination = downloadDestination(folder, name, inUse);
        // O_EXCL makes the check and the creation one step, so a file made by another program in
        // between is not overwritten.
        int descriptor = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue;
            return Error { "Could not save " + destination.string() + ": " + std::strerror(errno) };
        }
        bool written = writeAll(descriptor, content);
        // close and remove can change errno, so the write's own error is kept for the message.
        int saved = errno;
        close(descriptor);
        // A half-written file is removed so that it does not pass for a finished download.
        if (!written) {
            std::error_code ignored;
            std::filesystem::remove(destination, ignored);
            return Error { "Could not save " + destination.string() + ": " + std::strerror(saved) };
        }
        return destination;
    }
    return Error { "Could not find a free name for " + name + " in " + folder.string() };
}

} // namespace vantrel::AppDownload

namespace vantrel {

// m_last moves only when the answer is true. With downloads at 0, 2 and 4 seconds the answers are
// true, false and true, because 4 is measured from 0. Counting refused ones too would let a steady
// stream hold the window back for good.
bool RevealLimit::due(std::chrono::steady_clock::time_point now)
{
    if (m_last && now - *m_last < interval)
        return false;
    m_last = now;
    return true;
}

} // namespace vantrel
