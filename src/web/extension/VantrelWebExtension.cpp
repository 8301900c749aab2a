// The web process extension: loaded by every web process of the app's views, it checks each
// request before it leaves the process (see TopFrameRequests for how the top frame's document
// requests are told from the rest, and how they are stopped).

#include "core/runtime/Signal.h"
#include "core/web/TopFrameRequests.h"

#include <webkit/webkit-web-process-extension.h>

#include <string>

namespace {

using namespace vantrel;

// What the shell tells this process: its context's stop mark and the app's API origin.
struct Settings {
    std::string stopMark;
    std::string apiOrigin;
};

Settings& settings()
{
    static Settings shared;
    return shared;
}

// The address of the top frame's document request that this page sent last. A redirect answered
// to it comes back here as a new request with the redirect response beside it, and is judged as
// that document too.
constexpr char topDocumentKey[] = "vantrel-top-document";

gboolean sendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect)
{
    char const* uri = webkit_uri_request_get_uri(request);
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    char const* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    char const* pageUri = webkit_web_page_get_uri(page);
    auto const* lastTopDocument = static_cast<char const*>(g_object_get_data(G_OBJECT(page), topDocumentKey));
    char const* redirectedFrom = redirect ? webkit_uri_response_get_uri(redirect) : nullptr;
    TopFrameRequests::Request const facts { uri ? uri : "", destination ? destination : "", pageUri ? pageUri : "",
        settings().apiOrigin, redirectedFrom && lastTopDocument && g_strcmp0(redirectedFrom, lastTopDocument) == 0 };
    auto verdict = TopFrameRequests::decide(facts);
    if (verdict == TopFrameRequests::Verdict::send) {
        if (TopFrameRequests::isTopDocument(facts))
            g_object_set_data_full(G_OBJECT(page), topDocumentKey, g_strdup(uri), g_free);
        return FALSE;
    }
    std::string const stopped = verdict == TopFrameRequests::Verdict::stopAndOpenOutside ? uri : "";
    webkit_uri_request_set_uri(request, TopFrameRequests::stopAddress(stopped, settings().stopMark).c_str());
    return FALSE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page)
{
    connectForInstanceLifetime<gboolean(WebKitWebPage*, WebKitURIRequest*, WebKitURIResponse*)>(page, "send-request", sendRequest);
}

// The API origin changes when the page gets a new engine or workspace; processes started later
// have it in their start-up data.
gboolean shellMessage(WebKitWebProcessExtension*, WebKitUserMessage* message)
{
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (g_strcmp0(webkit_user_message_get_name(message), TopFrameRequests::apiOriginMessage) != 0 || !parameters
        || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
        return FALSE;
    settings().apiOrigin = g_variant_get_string(parameters, nullptr);
    return TRUE;
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension* extension,
    GVariant const* data)
{
    auto* start = const_cast<GVariant*>(data);
    if (start && g_variant_is_of_type(start, G_VARIANT_TYPE("(ss)"))) {
        char const* mark = nullptr;
        char const* origin = nullptr;
        g_variant_get(start, "(&s&s)", &mark, &origin);
        settings() = { mark, origin };
    }
    connectForInstanceLifetime<void(WebKitWebProcessExtension*, WebKitWebPage*)>(extension, "page-created", pageCreated);
    connectForInstanceLifetime<gboolean(WebKitWebProcessExtension*, WebKitUserMessage*)>(extension, "user-message-received", shellMessage);
}
