#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The web process's last word on each request before it goes out. The top frame shows the app's
// own documents and nothing else: a script that moves it to an outside page must not reach that
// page's server (with the app's cookies, using up a one-time sign-in link) before the browser
// gets the address. Nothing that decides navigations in the shell says which frame a request is
// for, so the web process extension decides here, from what each request carries:
//
// - `Sec-Fetch-Dest: document` marks a top-level document; embedded frames send "iframe" or
//   "frame", everything else (images, scripts, fetches) its own kind. WebKit sends these fetch
//   headers only to trustworthy addresses (https, loopback);
// - for other addresses (plain http elsewhere), which carry no fetch headers, the top frame's
//   document request is the one for the address the page itself is now loading: the page's
//   address follows its main frame's navigation, while it stays the app's for every embedded
//   frame and subresource.
//
// The one outside server the top frame may ask is the app's own API server (the engine, or the
// cloud workspace: the configuration object's `base`), which the page talks to with its token
// anyway: a navigation there is how the page downloads a file the engine or the workspace makes,
// and the shell decides at the response whether to save it or hand the address to the browser.
//
// A redirect is judged as the request it follows: the top frame's document request to the API
// server that the server redirects elsewhere stays the top frame's document, although the new
// request carries no fetch headers when it goes to plain http and is not the page's address.
//
// Embedded frames therefore load as ever, also when an app link is aimed at one by name. (The
// extension cannot ask the shell instead: WebKit drops the messages of a page that is still being
// loaded into a new web process, which is where a top-frame navigation to another site goes.)
namespace TopFrameRequests {

enum class Verdict {
    send,
    // Stop it, and hand the address to the desktop's default handler.
    stopAndOpenOutside,
    stop,
};

struct Request {
    std::string_view uri;
    // The Sec-Fetch-Dest header, empty when there is none.
    std::string_view destination;
    // The address the page is loading or showing now.
    std::string_view pageUri;
    // The origin of the app's API server (see apiOrigin), empty when there is none.
    std::string_view apiOrigin;
    // The request follows a redirect answered to a request that was the top frame's document.
    bool redirectOfTopDocument = false;
};

// Whether the request is the top frame's document (whatever is then decided about it).
bool isTopDocument(Request const& request);

// "scheme://host:port" of an address, lower case and with the scheme's default port spelt out;
// empty when the text is no absolute http or https address.
std::string originOf(std::string_view uri);

Verdict decide(Request const& request);

// How a request is stopped. Cancelling the top frame's document request outright would make
// WebKit show an empty page in place of the app, so the extension turns the request into one for
// the shell's own `vantrel-stop` scheme, which always fails: the navigation ends and the app's
// page stays. The address carries the address that was stopped, for the shell to open outside,
// and the context's secret stop mark, so that a page cannot have the shell open addresses by
// loading such an address itself.
inline constexpr char stopScheme[] = "vantrel-stop";
// The shell's message to running extensions with a new API origin.
inline constexpr char apiOriginMessage[] = "vantrel.apiOrigin";

std::string stopAddress(std::string_view stopped, std::string_view mark);

// The address that a stop address says to open outside: none when it is no stop address, its
// mark is not `mark`, or it names nothing to open (only http, https and mailto addresses go out).
std::optional<std::string> addressToOpen(std::string_view stopUri, std::string_view mark);

} // namespace TopFrameRequests

} // namespace vantrel
