/*
 * Answers a page's requests about files and folders, and keeps the folders it picked in a
 * bookmarks file. A request enters through the callback set in plugInto, and handle sorts it by
 * action: previewing and sharing are answered on the spot, while revealing and both choosers run
 * as coroutines in m_tasks and reply once the desktop comes back. Replies go through a weak page
 * pointer with the request's id, so a waiting task does not keep its page alive. A picked folder
 * passes through remember, and restoreBookmarks prunes or refreshes the entries of that same file.
 */
#include "core/services/FileBridge.h"

#include "core/runtime/Files.h"
#include "core/runtime/Log.h"
#include "core/services/Bookmarks.h"
#include "core/web/BridgeRequest.h"
#include "core/web/BridgeScripts.h"
#include "core/web/NativeServices.h"
#include "core/platform/Desktop.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>

namespace vantrel {

namespace {

constexpr char missingFile[] = "That file is not on this computer any more";
constexpr char noWindow[] = "The window is not available";

// A path made standard the way a file address is: "." and ".." taken out, no trailing slash.
std::filesystem::path standardized(std::filesystem::path const& path)
{
    // Works on the text alone, so symbolic links are not followed: "/home/a/./b/../c/" becomes
    // "/home/a/c/" here and loses its last slash below. Because pickFolder uses the result as the
    // bookmark key, both spellings lead to one entry.
    auto normal = path.lexically_normal();
    auto text = normal.string();
    // The length test keeps the root "/" from becoming an empty path.
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The share request's rectangle: an object of four finite numbers, else none.
std::optional<Rect> requestedRect(nlohmann::json const& request)
{
    // A missing or malformed rectangle does not fail the share, which then goes ahead without one.
    auto rect = request.find("rect");
    if (rect == request.end() || !rect->is_object())
        return std::nullopt;
    double values[4];
    char const* const names[] = { "x", "y", "width", "height" };
    for (int i = 0; i < 4; ++i) {
        auto member = rect->find(names[i]);
        if (member == rect->end() || !member->is_number())
            return std::nullopt;
        values[i] = member->get<double>();
        if (!std::isfinite(values[i]))
            return std::nullopt;
    }
    return Rect { values[0], values[1], values[2], values[3] };
}

} // namespace

FileBridge::FileBridge(Desktop& desktop, std::filesystem::path bookmarksFile)
    : m_desktop(desktop)
    , m_bookmarksFile(std::move(bookmarksFile))
{
}

std::filesystem::path FileBridge::defaultBookmarksFile()
{
    return userDataDirectory() / "vantrel-studio" / "bookmarks.plist";
}

std::optional<std::filesystem::path> FileBridge::existingPath(nlohmann::json const& request)
{
    auto path = request.find("path");
    if (path == request.end() || !path->is_string())
        return std::nullopt;
    auto const& text = path->get_ref<std::string const&>();
    // A relative path would be looked up from the process's working directory, which the page
    // knows nothing of.
    if (text.empty() || text.front() != '/')
        return std::nullopt;
    auto standard = standardized(text);
    // With an error code, a lookup that fails, say for lack of permission, counts as nothing there
    // instead of throwing.
    std::error_code error;
    if (!std::filesystem::exists(standard, error))
        return std::nullopt;
    return standard;
}

void FileBridge::handle(nlohmann::json const& request, std::weak_ptr<Page> sender)
{
    auto identity = requestIdentity(request);
    if (!identity)
        return;
    // Named copies, not a structured binding: lambdas below capture `id`, which clang 14 (the fuzz
    // build's compiler) cannot do with a binding.
    std::string const id = identity->id;
    std::string const action = identity->action;

    if (action == "revealInFinder" || action == "quickLook" || action == "share") {
        auto path = existingPath(request);
        // One message covers a path that is absent, not a string, relative or gone, since
        // existingPath does not tell them apart.
        if (!path)
            return reply(sender, id, nullptr, missingFile);
        if (action == "revealInFinder") {
            // The lambda only starts the member coroutine, whose by-value parameters live in its
            // own frame and so outlast the captures; taking them by reference would break that.
            // The coroutine sends the reply itself, hence the return before the shared one below.
            return m_tasks.spawn([this, sender, id, file = *path] { return revealFile(sender, id, file); });
        } else if (action == "quickLook") {
            m_desktop.preview(*path);
        } else {
            // The locked pointer keeps the page alive for the length of the share call.
            auto page = sender.lock();
            if (!page || !m_desktop.share(*page, *path, requestedRect(request)))
                return reply(sender, id, nullptr, noWindow);
        }
        return reply(sender, id, nlohmann::json { { "ok", true } });
    }

    if (action == "pickFolder")
        return m_tasks.spawn([this, sender, id] { return pickFolder(sender, id); });
    if (action == "pickFiles")
        return m_tasks.spawn([this, sender, id] { return pickFiles(sender, id); });

    // An unknown action is still answered, so that the page is not left waiting on its id.
    reply(sender, id, nullptr, "Unknown file action: " + action);
}

// The bridge owns the scope these run in, so `this` outlives every suspension.
Task<> FileBridge::revealFile(std::weak_ptr<Page> sender, std::string id, std::filesystem::path file)
{
    auto shown = co_await m_desktop.reveal(file);
    if (!shown)
        co_return reply(sender, id, nullptr, "Could not show the file: " + shown.error());
    reply(sender, id, nlohmann::json { { "ok", true } });
}

Task<> FileBridge::pickFolder(std::weak_ptr<Page> sender, std::string id)
{
    FileChoice choice;
    choice.items = FileChoice::Items::folder;
    choice.createFolders = true;
    choice.title = "Choose a Folder";
    choice.accept = "Choose";
    Page* asking = sender.lock().get();
    auto chosen = co_await m_desktop.choose(asking, std::move(choice));
    // Nothing chosen is no error: the page gets a null result without a message.
    if (chosen.empty())
        co_return reply(sender, id, nullptr);
    auto path = standardized(chosen.front());
    // Comes before the reply, but its outcome does not change the reply.
    remember(path);
    reply(sender, id, nlohmann::json { { "path", path.string() } });
}

Task<> FileBridge::pickFiles(std::weak_ptr<Page> sender, std::string id)
{
    FileChoice choice;
    choice.multiple = true;
    choice.title = "Add Files";
    choice.accept = "Add";
    Page* asking = sender.lock().get();
    auto chosen = co_await m_desktop.choose(asking, std::move(choice));
    if (chosen.empty())
        co_return reply(sender, id, nullptr);
    // An array even for a single file, in the chooser's order. Unlike a folder, picked files are
    // not bookmarked.
    auto paths = nlohmann::json::array();
    for (auto const& file : chosen)
        paths.push_back(standardized(file).string());
    reply(sender, id, nlohmann::json { { "paths", std::move(paths) } });
}

void FileBridge::remember(std::filesystem::path const& folder)
{
    // Failures here are silent to the page: the reply still carries the folder.
    auto data = bookmarks::make(folder);
    if (!data)
        return;
    // The file is rewritten whole, so the present entries are read first; writing the new one
    // alone would drop the others.
    auto contents = bookmarks::read(m_bookmarksFile);
    // A copy, because write also needs the contents as they were read to know whether a damaged
    // file must be moved aside.
    auto entries = contents.entries;
    entries[folder.string()] = *data;
    if (auto written = bookmarks::write(m_bookmarksFile, entries, contents); !written)
        log::warning("Could not keep the chosen folder: " + written.error());
    // Also when the file was there before with other permissions.
    std::error_code error;
    // Replaces the whole mode with read and write for the owner. It runs even after a failed
    // write, and its own failure is ignored through the error code.
    std::filesystem::permissions(m_bookmarksFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, error);
}

void FileBridge::restoreBookmarks()
{
    if (m_restored)
        return;
    // Set before any work, so a read or write that fails is not tried again by this bridge.
    m_restored = true;
    auto contents = bookmarks::read(m_bookmarksFile);
    // A damaged file stays untouched here; it is moved aside when remember next writes.
    if (contents.damaged || contents.entries.empty())
        return;
    auto entries = contents.entries;
    bool changed = false;
    for (auto entry = entries.begin(); entry != entries.end();) {
        auto resolved = bookmarks::resolve(entry->second);
        if (!resolved) {
            // Erasing hands back the next entry, so this path must skip the increment at the end
            // of the loop.
            entry = entries.erase(entry);
            changed = true;
            continue;
        }
        if (resolved->stale) {
            // When no new bookmark can be made, the old one stays, and a later launch finds it
            // stale again.
            if (auto fresh = bookmarks::make(resolved->path)) {
                entry->second = *fresh;
                changed = true;
            }
        }
        ++entry;
    }
    // An unchanged set is not written back.
    if (!changed)
        return;
    if (auto written = bookmarks::write(m_bookmarksFile, entries, contents); !written)
        log::warning("Could not update the kept folders: " + written.error());
}

void FileBridge::plugInto(NativeServices& services)
{
    // Both callbacks hold a plain `this`, so the bridge must outlive every call made through the
    // services.
    services.files = [this](nlohmann::json const& request, std::weak_ptr<Page> sender) { handle(request, std::move(sender)); };
    services.restoreBookmarks = [this] { restoreBookmarks(); };
}

std::vector<std::string> FileBridge::droppedPaths(GSList const* files)
{
    std::vector<std::string> paths;
    for (GSList const* item = files; item; item = item->next) {
        // The check is also false for a null item, so such entries are passed over.
        if (!G_IS_FILE(item->data))
            continue;
        // The path is a new string owned here and freed at the end of each pass; it is null for a
        // file with no local path.
        if (g_autofree char* path = g_file_get_path(G_FILE(item->data)))
            paths.push_back(standardized(path).string());
    }
    return paths;
}

void FileBridge::postFilesDropped(std::vector<std::string> const& paths, Page& page)
{
    if (auto script = BridgeScripts::filesDropped(paths))
        page.evaluate(*script);
}

} // namespace vantrel
