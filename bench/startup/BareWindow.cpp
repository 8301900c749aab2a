// The floor the app's start-up is measured against: a bare GTK 4 + WebKitGTK 6.0 program, one
// window with one web view loading a page from file://, and a message handler "vantrel" that
// answers every `files` request with the same error reply script the app sends for an action
// nobody knows. Usage: web_startup_bare /path/to/index.html

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    gtk_init();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "vantrel", nullptr);
    auto* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_signal_connect(content, "script-message-received::vantrel", G_CALLBACK(received), view);
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 1320, 860);
    gtk_window_set_child(window, view);
    gtk_window_present(window);
    g_autofree char* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect_swapped(window, "close-request", G_CALLBACK(g_main_loop_quit), loop);
    g_main_loop_run(loop);
    return 0;
}
