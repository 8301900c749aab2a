#pragma once

#include "core/runtime/Result.h"
#include "core/runtime/Task.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class Page;

namespace desktop {

// Hands an address to the desktop's default handler (browser, mail program, file manager). The
// error says, as a sentence, that nothing on this computer opens it, with the desktop's reason.
Result<void> openUri(std::string const& uri);

// Shows the file selected in the file manager (org.freedesktop.FileManager1 on the session bus);
// without one, opens the folder that holds it. The error says why neither could be done.
Task<Result<void>> reveal(std::filesystem::path file);

// The same for a reveal nobody waits for: a failure goes to the log.
void revealFile(std::filesystem::path const& file);

// The path to hand a mail program for an attachment. Some mail programs get it spliced unquoted
// into their command line, where a quote or a comma in the name ends the value and adds fields of
// its own (another recipient). A path of letters, digits, spaces and "/._-+@" goes as it stands;
// any other is attached under a plain name (every other character made "_") in a new folder of
// the user's own (0700) below `privateRoot`: a hard link to the file, or a copy where the file is
// on another file system. (A symbolic link would not do: the mail helper resolves links back to
// the file's own name.) Such folders older than a day are removed on the way.
Result<std::filesystem::path> mailAttachment(std::filesystem::path const& file, std::filesystem::path const& privateRoot);

// The folder below which those plain names are made, in the cache folder.
std::filesystem::path mailAttachmentRoot();

} // namespace desktop

// A rectangle in a web view, in its own coordinates: origin at the top left, y growing downwards.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(Rect const&) const = default;
};

enum class AlertStyle { informational, warning };

// What a file chooser offers.
struct FileChoice {
    enum class Items { files, folder };
    Items items = Items::files;
    bool multiple = false;
    bool createFolders = false;
    std::string title;
    // The confirm button's text; empty for the chooser's own.
    std::string accept;
};

// What the services need a person at the desktop for: panels, the preview window, the share
// popover, alerts and the administrator step. The GTK side implements it, and tests do too. Every
// call comes on the main thread; none blocks it. `page` is the web view that asked, when there is
// one: dialogs belong to its window.
class Desktop {
public:
    virtual ~Desktop() = default;

    // Shows the file in the file manager; the error says why it could not.
    virtual Task<Result<void>> reveal(std::filesystem::path file) { return desktop::reveal(std::move(file)); }

    // Shows a chooser and gives what the person chose, in the chooser's order; none when they
    // cancel. The chooser belongs to the awaiting task: when that task ends first (its scope is
    // cancelled), the chooser closes unanswered.
    virtual Task<std::vector<std::filesystem::path>> choose(Page* page, FileChoice choice) = 0;

    // Shows the file in the app's one preview window, replacing whatever it showed.
    virtual void preview(std::filesystem::path const& file) = 0;

    // Offers ways to share the file in a popover on the page, pointing at `anchor` (the page's
    // rectangle, not yet checked against the view; see anchorRectangle). False when the page is in
    // no window.
    virtual bool share(Page& page, std::filesystem::path const& file, std::optional<Rect> anchor) = 0;

    virtual void alert(AlertStyle style, std::string const& title, std::string const& body) = 0;

    // Runs `/bin/sh -c command` with administrator rights, asking the person as the system does,
    // and gives its exit status (126: the prompt was dismissed; 127: no way to ask, or not allowed).
    virtual Task<int> runAsAdministrator(std::string command) = 0;
};

// Where a share popover points in a view of the given size: the page's rectangle made at least
// 1 by 1 when it meets the view, else a 2-by-2 rectangle at the view's centre.
Rect anchorRectangle(std::optional<Rect> requested, double viewWidth, double viewHeight);

} // namespace vantrel
