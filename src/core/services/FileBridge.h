#pragma once

#include "core/runtime/TaskScope.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GSList GSList;

namespace vantrel {

class Desktop;
class Page;
struct NativeServices;

// The page's `files` requests: choosing folders (and keeping access to them across launches in the
// bookmarks file), choosing files, revealing, previewing and sharing a file. Main thread only.
class FileBridge {
public:
    // `bookmarksFile` is where the chosen folders are kept.
    FileBridge(Desktop& desktop, std::filesystem::path bookmarksFile = defaultBookmarksFile());
    FileBridge(FileBridge const&) = delete;
    FileBridge& operator=(FileBridge const&) = delete;

    // bookmarks.plist in $XDG_DATA_HOME/vantrel-studio (the data folder's usual place, whatever
    // VANTREL_HOME says).
    static std::filesystem::path defaultBookmarksFile();

    // Answers a request with an id and an action exactly once, now or when a chooser closes;
    // anything else gets no answer. A chooser still open when the bridge goes away answers nobody.
    void handle(nlohmann::json const& request, std::weak_ptr<Page> sender);

    // Adds or replaces the folder's entry in the bookmarks file.
    void remember(std::filesystem::path const& folder);

    // Goes through the bookmarks file once per bridge: entries whose folder is gone leave it, and
    // entries whose folder was replaced are made anew. Later calls do nothing.
    void restoreBookmarks();

    // Makes this bridge the one behind the page's `files` requests and the restore.
    void plugInto(NativeServices& services);

    // A request's path member: absolute, made standard (no "." or ".."), and something there.
    static std::optional<std::filesystem::path> existingPath(nlohmann::json const& request);
    // The standard paths of a drop's files (a list of GFile), in the drop's order; files without a
    // local path are left out.
    static std::vector<std::string> droppedPaths(GSList const* files);
    // Tells the page of dropped files through its `vantrel:files-dropped` event; nothing for none.
    static void postFilesDropped(std::vector<std::string> const& paths, Page& page);

private:
    Task<> revealFile(std::weak_ptr<Page> sender, std::string id, std::filesystem::path file);
    Task<> pickFolder(std::weak_ptr<Page> sender, std::string id);
    Task<> pickFiles(std::weak_ptr<Page> sender, std::string id);

    Desktop& m_desktop;
    std::filesystem::path m_bookmarksFile;
    bool m_restored = false;
    // The choosers' tasks: a bridge that goes away takes its open choosers with it, unanswered.
    TaskScope m_tasks;
};

} // namespace vantrel
