#include "web/AppDownloads.h"

#include "core/runtime/Files.h"
#include "core/runtime/Log.h"
#include "core/runtime/Signal.h"
#include "core/web/AppDownload.h"
#include "core/platform/Desktop.h"
#include "core/web/NavigationPolicy.h"

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <memory>
#include <set>

namespace vantrel {

namespace {

constexpr char world[] = "vantrel-shell";
constexpr char handlerName[] = "vantrelDownloadLink";

// Runs in the shell's own world, in every frame: it sees the page's clicks but shares no objects
// with the page's scripts. What it posts only names a file of the web app, which any frame may
// ask for anyway, so a message from an embedded frame can do no harm.
constexpr char watcher[] = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vantrelDownloadLink;
  if (!channel) return;
  window.addEventListener('click', function (event) {
    var link = event.target instanceof Element ? event.target.closest('a[download]') : null;
    if (!link || link.protocol !== 'vantrel-app:') return;
    channel.postMessage({ href: link.href, name: link.getAttribute('download') || '' });
  }, true);
})();
)JS";

// Destinations chosen for downloads still being written: two downloads of one name at once must
// not pick the same free name. One set for the process, as there is one Downloads folder: a view
// rebuilt meanwhile may start a download while its predecessor's is still being written.
std::set<std::string>& reservedDestinations()
{
    static std::set<std::string> reserved;
    return reserved;
}

bool taken(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error)) || reservedDestinations().count(path.string()) > 0;
}

// Shows a finished download in the file manager, unless one was shown a moment ago. One limit
// for the process: there is one file manager to flood.
void revealDownload(std::filesystem::path const& file)
{
    static RevealLimit limit;
    if (limit.due(std::chrono::steady_clock::now()))
        desktop::revealFile(file);
}

// What the shell knows of one download WebKit carries out; its handlers share it.
struct Followed {
    std::string destination;
    bool failed = false;
};

} // namespace

AppDownloads::AppDownloads(WebKitWebView* view, WebKitNetworkSession* session, std::filesystem::path root)
    : m_view(view)
    , m_root(std::move(root))
{
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script = webkit_user_script_new_for_world(watcher, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(content, handlerName, world);
    m_connections.push_back(connectSignal<void(WebKitUserContentManager*, JSCValue*)>(content,
        (std::string("script-message-received::") + handlerName).c_str(), [this](WebKitUserContentManager*, JSCValue* value) {
            g_autofree char* json = jsc_value_to_json(value, 0);
            auto link = nlohmann::json::parse(json ? json : "", nullptr, false);
            if (!link.is_object() || !link.contains("href") || !link["href"].is_string())
                return;
            m_lastLink = link["href"].get<std::string>();
            m_lastName = link.contains("name") && link["name"].is_string() ? link["name"].get<std::string>() : "";
        }));
    // The session is the app's one: it tells of every view's downloads.
    m_connections.push_back(connectSignal<void(WebKitNetworkSession*, WebKitDownload*)>(
        session, "download-started", [this](WebKitNetworkSession*, WebKitDownload* download) {
            if (webkit_download_get_web_view(download) == m_view && !takeOver(download))
                follow(download);
        }));
}

AppDownloads::~AppDownloads()
{
    m_connections.clear();
    webkit_user_content_manager_unregister_script_message_handler(webkit_web_view_get_user_content_manager(m_view),
        handlerName, world);
}

bool AppDownloads::takeOver(WebKitDownload* download)
{
    WebKitURIRequest* request = webkit_download_get_request(download);
    char const* address = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string const uri = address ? address : "";
    if (NavigationPolicy::schemeOf(uri) != AppSchemeHandler::scheme)
        return false;
    webkit_download_cancel(download);
    // The watcher's message comes before the download it announces.
    std::string const name = AppDownload::fileName(uri, uri == m_lastLink ? m_lastName : "");
    m_lastLink.clear();
    m_lastName.clear();
    auto content = AppDownload::content(AppSchemeHandler(m_root), uri);
    if (!content) {
        log::warning("Nothing to download at " + uri);
        return true;
    }
    auto saved = AppDownload::save(downloadsFolder(), name, *content, nullptr);
    if (!saved) {
        log::warning(saved.error());
        return true;
    }
    revealDownload(*saved);
    return true;
}

void AppDownloads::follow(WebKitDownload* download)
{
    // The handlers touch only the download and what they share: they go with the download, which
    // may outlive this view.
    auto followed = std::make_shared<Followed>();
    connectForInstanceLifetime<gboolean(WebKitDownload*, char const*)>(download, "decide-destination",
        [followed](WebKitDownload* download, char const* suggested) -> gboolean {
            auto folder = downloadsFolder();
            // A folder that cannot be made fails the download, which is where it shows.
            (void)ensureDirectory(folder);
            auto destination = downloadDestination(folder, suggested ? suggested : "", taken);
            reservedDestinations().insert(destination.string());
            followed->destination = destination.string();
            webkit_download_set_allow_overwrite(download, FALSE);
            webkit_download_set_destination(download, destination.c_str());
            return TRUE;
        });
    connectForInstanceLifetime<void(WebKitDownload*, GError*)>(download, "failed",
        [followed](WebKitDownload*, GError*) { followed->failed = true; });
    // Also comes after a failure.
    connectForInstanceLifetime<void(WebKitDownload*)>(download, "finished", [followed](WebKitDownload* download) {
        if (!followed->destination.empty())
            reservedDestinations().erase(followed->destination);
        if (followed->failed)
            return;
        char const* destination = webkit_download_get_destination(download);
        if (destination && *destination)
            revealDownload(destination);
    });
}

} // namespace vantrel
