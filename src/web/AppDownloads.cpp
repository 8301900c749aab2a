/*
 * Saves the web app's own files when a download link is clicked. An injected script posts the
 * link's address and name, the message handler remembers the latest pair, and takeOver uses it
 * when WebKit reports the download. The two strings are the only link between these steps, so a
 * new click overwrites the earlier one.
 */
#include "web/AppDownloads.h"

#include "core/runtime/Log.h"
#include "core/runtime/Signal.h"
#include "core/web/AppDownload.h"
#include "core/web/Desktop.h"
#include "core/web/NavigationPolicy.h"

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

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

} // namespace

AppDownloads::AppDownloads(WebKitWebView* view, std::filesystem::path root, std::vector<SignalConnection>& connections)
    : m_view(view)
    , m_root(std::move(root))
{
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script = webkit_user_script_new_for_world(watcher, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Name and world must match those used by the script and by dismantle, since a handler is
    // registered per world.
    webkit_user_content_manager_register_script_message_handler(content, handlerName, world);
    // The callback captures this, so the object must stay at its address for as long as the
    // connection in the caller's list is live.
    connections.push_back(connectSignal<void(WebKitUserContentManager*, JSCValue*)>(content,
        (std::string("script-message-received::") + handlerName).c_str(), [this](WebKitUserContentManager*, JSCValue* value) {
            g_autofree char* json = jsc_value_to_json(value, 0);
            // With exceptions turned off, bad JSON gives a discarded value, which is not an object
            // and is dropped by the next check.
            auto link = nlohmann::json::parse(json ? json : "", nullptr, false);
            if (!link.is_object() || !link.contains("href") || !link["href"].is_string())
                return;
            m_lastLink = link["href"].get<std::string>();
            m_lastName = link.contains("name") && link["name"].is_string() ? link["name"].get<std::string>() : "";
        }));
}

bool AppDownloads::takeOver(WebKitDownload* download)
{
    WebKitURIRequest* request = webkit_download_get_request(download);
    char const* address = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string const uri = address ? address : "";
    // Other schemes leave before anything is touched, so their downloads go on and the remembered
    // link stays.
    if (NavigationPolicy::schemeOf(uri) != AppSchemeHandler::scheme)
        return false;
    webkit_download_cancel(download);
    // The watcher's message comes before the download it announces.
    std::string const name = AppDownload::fileName(uri, uri == m_lastLink ? m_lastName : "");
    // Cleared even when the save fails later, so a repeat download of this address without a new
    // message cannot pick up the old name.
    m_lastLink.clear();
    m_lastName.clear();
    auto content = AppDownload::content(AppSchemeHandler(m_root), uri);
    if (!content) {
        log::warning("Nothing to download at " + uri);
        // Still true, because the download has already been cancelled and WebKit has nothing left
        // to carry out.
        return true;
    }
    auto saved = AppDownload::save(downloadsFolder(), name, *content, nullptr);
    if (!saved) {
        log::warning(saved.error());
        return true;
    }
    desktop::revealFile(*saved);
    return true;
}

// Removes the handler only; the signal connection stays in the list that the constructor was
// given.
void AppDownloads::dismantle()
{
    webkit_user_content_manager_unregister_script_message_handler(webkit_web_view_get_user_content_manager(m_view),
        handlerName, world);
}

} // namespace vantrel
