#pragma once

#include "core/runtime/Signal.h"

#include <filesystem>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace vantrel {

// The downloads of one web view. Each is saved into the Downloads folder under the first free
// name (report.csv, report 2.csv, …), never over a file, and shown in the file manager once
// complete.
//
// `<a download>` links to the web app's own files are saved by the shell itself: WebKit starts a
// download for such a link and fails it at once (it cannot download a custom scheme), and it
// never says the name the link asked for. A script in a world of the shell's own, which the page
// cannot reach, tells the shell the address and the name of each download link as it is clicked;
// the shell then saves the file from the web root. A link that is clicked without being in a
// document (made and clicked by a script) is not seen, and its file is named after its address.
class AppDownloads {
public:
    AppDownloads(WebKitWebView* view, WebKitNetworkSession* session, std::filesystem::path root);
    // Unregisters the link watcher and stops following the view's downloads; those already under
    // way finish on their own.
    ~AppDownloads();
    AppDownloads(AppDownloads const&) = delete;
    AppDownloads& operator=(AppDownloads const&) = delete;

private:
    // Saves a download of an app address from the web root; false for any other download.
    bool takeOver(WebKitDownload* download);
    // Gives a download WebKit carries out its free name, and shows it when it is complete.
    void follow(WebKitDownload* download);

    WebKitWebView* m_view;
    std::filesystem::path m_root;
    std::string m_lastLink;
    std::string m_lastName;
    std::vector<SignalConnection> m_connections;
};

} // namespace vantrel
