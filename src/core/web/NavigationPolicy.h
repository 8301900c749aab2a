#pragma once

#include "core/web/NavigationSchemes.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Where the page may go. The web view says neither which frame a navigation targets nor which
// frame started it, so the decision reads what it does say: the scheme, what kind of action it
// is, and the Referer, which only embedded web pages send (the app's own documents, on their own
// scheme, never do). The main frame never leaves the app whatever this decides: a response for
// the main frame from anywhere else is stopped again when it arrives (see responseDecision).
namespace NavigationPolicy {

enum class Kind { linkClicked, formSubmitted, formResubmitted, backForward, reload, other };

struct Navigation {
    std::string uri;
    Kind kind = Kind::other;
    // The Referer of the request, if it has one.
    std::optional<std::string> referrer;
    // The web process stops every top-frame document request for an outside page before it goes
    // out (see TopFrameRequests), so an outside link need not be decided here on a guess.
    bool topFrameRequestsChecked = false;
};

enum class Verdict {
    allow,
    // Save what comes as a file in the Downloads folder, and stay where we are.
    download,
    // Hand the address to the desktop's default handler, and stay where we are.
    openExternally,
    cancel,
    // A download an outside page started on its own: nothing is saved (say so in the log).
    refuseDownload,
};

Verdict navigationDecision(Navigation const& navigation);

// For a link or script that asks for a new window: never a window; outside addresses go out.
Verdict newWindowDecision(std::string_view uri);

struct Response {
    std::string uri;
    bool mainFrame = false;
    bool showable = true;
    bool attachment = false;
    // The Referer of the request, if it has one: an embedded outside page asked for it.
    std::optional<std::string> referrer;
    // The navigation followed a person's click or key press.
    bool userActivated = false;
};

// Every response the view cannot show becomes a download, for the app's own frames and after a
// person's click. An embedded outside page that adds frames of its own without one (thirty of
// them, say) saves nothing.

Verdict responseDecision(Response const& response);

// Whether a request with this Referer comes from an embedded outside page (the app's own documents
// send none, or their own scheme's).
bool fromEmbeddedPage(std::optional<std::string> const& referrer);

} // namespace NavigationPolicy

// The Downloads folder: the XDG download folder, else the temporary folder.
std::filesystem::path downloadsFolder();

// The first free name for a download: the suggested name ("download" when empty), then
// "base 2.ext", "base 3.ext" and so on. `taken` says whether a path is already in use.
std::filesystem::path downloadDestination(std::filesystem::path const& folder, std::string const& suggested,
    std::function<bool(std::filesystem::path const&)> const& taken);

} // namespace vantrel
