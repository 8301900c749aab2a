// The floor the app's start-up is measured against: a bare GTK 4 + WebKitGTK 6.0 program, one
// window with one web view loading a page from file://, and a message handler "vantrel" that
// answers every `files` request with the same error reply script the app sends for an action
// nobody knows. With --scheme it serves the page's folder through a registered scheme instead, the
// file read whole into memory as the app's scheme does, so the scheme's own cost can be told apart.
// Usage: web_startup_bare [--scheme] /path/to/index.html

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>
#include <string_view>

namespace {

std::string stringProperty(JSCValue* object, char const* name)
{
    g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
    if (!jsc_value_is_string(value))
        return {};
    g_autofree char* text = jsc_value_to_string(value);
    return text;
}

void received(WebKitUserContentManager*, JSCValue* message, gpointer view)
{
    if (!jsc_value_is_object(message) || stringProperty(message, "type") != "files")
        return;
    std::string id = stringProperty(message, "id"), action = stringProperty(message, "action");
    std::string script = "(function(a){var f=window.__VANTREL_NATIVE_REPLY__;if(f)f(a[0],a[1],a[2]);})([\"" + id
        + "\",null,\"Unknown file action: " + action + "\"]);";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()),
        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Answers vantrel-app://app/<path> with that file of the page's folder, or 404.
void answer(WebKitURISchemeRequest* request, gpointer folder)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    g_autofree char* file = g_build_filename(static_cast<char const*>(folder), path.c_str(), nullptr);
    char* contents = nullptr;
    gsize length = 0;
    bool const found = g_file_get_contents(file, &contents, &length, nullptr);
    g_autoptr(GBytes) bytes = found ? g_bytes_new_take(contents, length) : g_bytes_new_static("", 0);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, found ? 200 : 404, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
}

} // namespace

int main(int argc, char** argv)
{
    bool const scheme = argc == 3 && std::string_view(argv[1]) == "--scheme";
    if (argc != (scheme ? 3 : 2))
        return 2;
    char const* page = argv[argc - 1];
    gtk_init();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "vantrel", nullptr);
    WebKitWebContext* context = webkit_web_context_get_default();
    g_autofree char* folder = g_path_get_dirname(page);
    if (scheme) {
        webkit_web_context_register_uri_scheme(context, "vantrel-app", answer, folder, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "vantrel-app");
    }
    auto* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context", context, nullptr));
    g_signal_connect(content, "script-message-received::vantrel", G_CALLBACK(received), view);
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 1320, 860);
    gtk_window_set_child(window, view);
    gtk_window_present(window);
    g_autofree char* uri = scheme ? g_strdup("vantrel-app://app/") : g_filename_to_uri(page, nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect_swapped(window, "close-request", G_CALLBACK(g_main_loop_quit), loop);
    g_main_loop_run(loop);
    return 0;
}
