#pragma once

#include "core/runtime/Signal.h"

#include <glib-object.h>

#include <filesystem>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitDownload WebKitDownload;

namespace vantrel {

// `<a download>` links to the web app's own files. WebKit starts a download for such a link and
// fails it at once (it cannot download a custom scheme), and it never says the name the link
// asked for. A script in a world of the shell's own, which the page cannot reach, tells the shell
// the address and the name of each download link as it is clicked; the shell then saves the file
// from the web root itself. A link that is clicked without being in a document (made and clicked
// by a script) is not seen, and its file is named after its address.
class AppDownloads {
public:
    AppDownloads(WebKitWebView* view, std::filesystem::path root, std::vector<SignalConnection>& connections);

    // Takes over a download of an app address: saves the file into the Downloads folder and shows
    // it there. False for any other download, which WebKit carries out as usual.
    bool takeOver(WebKitDownload* download);

    // Unregisters the link watcher's message handler.
    void dismantle();

private:
    WebKitWebView* m_view;
    std::filesystem::path m_root;
    std::string m_lastLink;
    std::string m_lastName;
};

} // namespace vantrel
