/*
 * Connects WebKit's custom scheme requests to an AppSchemeHandler. registerAppScheme gives the
 * context a handler of its own, and WebKit passes it to answer with each request. There the
 * handler's status, headers and body are repacked into WebKit's response types, and each path
 * finishes the request, with either an error or a response.
 */
#include "web/AppScheme.h"

#include "core/web/AppSchemeHandler.h"

#include <webkit/webkit.h>

#include <string>

namespace vantrel {

namespace {

void answer(WebKitURISchemeRequest* request, gpointer data)
{
    auto const& handler = *static_cast<AppSchemeHandler const*>(data);
    char const* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !*uri) {
        g_autoptr(GError) error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "Bad URL");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    char const* path = webkit_uri_scheme_request_get_path(request);
    auto response = handler.respond(path ? path : "/");

    // The body moves to the heap so that the bytes can point into it without a copy. It is deleted
    // when the last reference to them goes, which may be after this function returns.
    auto* body = new std::string(std::move(response.body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(body->data(), body->size(),
        [](gpointer text) { delete static_cast<std::string*>(text); }, body);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) answer = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(answer, response.status, nullptr);
    webkit_uri_scheme_response_set_content_type(answer, response.header("Content-Type").c_str());
    // Has no automatic cleanup because set_http_headers takes ownership of it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto const& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
}

} // namespace

void registerAppScheme(WebKitWebContext* context, std::filesystem::path const& webRoot)
{
    std::string const scheme(AppSchemeHandler::scheme);
    // The context owns the handler and deletes it through the callback, so it outlives this call.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, new AppSchemeHandler(webRoot),
        [](gpointer handler) { delete static_cast<AppSchemeHandler*>(handler); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace vantrel
