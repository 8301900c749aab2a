// A page of 200 small ES modules, loaded through the app's scheme and, for comparison, from
// file:// in a bare web view. Each run gets a new web view (and context), so nothing is cached.
// Prints the medians and their ratio (scheme / file).

#include "WebBench.h"

#include "web/WebContainer.h"

#include <webkit/webkit.h>

using namespace vantrel;

namespace {

constexpr int moduleCount = 200;
constexpr int runs = 15;

void writeModules(std::filesystem::path const& root)
{
    std::string imports;
    for (int i = 0; i < moduleCount; ++i) {
        std::string body = "export const value" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
        for (int line = 0; line < 20; ++line)
            body += "export function f" + std::to_string(line) + "(x) { return x * " + std::to_string(line + i) + " + 1; }\n";
        bench::writeText(root / "modules" / ("m" + std::to_string(i) + ".js"), body);
        imports += "import { value" + std::to_string(i) + " } from './modules/m" + std::to_string(i) + ".js';\n";
    }
    bench::writeText(root / "main.js", imports + "window.webkit.messageHandlers.vantrel.postMessage({ type: 'route', path: '/loaded' });\n");
    bench::writeText(root / "index.html", "<!doctype html><html><head><script type=\"module\" src=\"main.js\"></script></head><body></body></html>");
}

// A bare view: the same page from file://, its own context, no scheme, a plain message handler.
double loadFromFile(std::filesystem::path const& root)
{
    WebKitWebContext* context = webkit_web_context_new();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "vantrel", nullptr);
    bool loaded = false;
    g_signal_connect(content, "script-message-received::vantrel", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer flag) {
        *static_cast<bool*>(flag) = true;
    }), &loaded);
    WebKitSettings* settings = webkit_settings_new();
    // Module scripts from file:// need file access to count as same-origin.
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
        "settings", settings, nullptr));
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_child(window, GTK_WIDGET(view));
    gtk_window_present(window);
    g_autofree char* uri = g_filename_to_uri((root / "index.html").c_str(), nullptr, nullptr);
    auto start = std::chrono::steady_clock::now();
    webkit_web_view_load_uri(view, uri);
    bench::spinUntil([&] { return loaded; });
    double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    gtk_window_destroy(window);
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    return elapsed;
}

double loadThroughScheme(AppModel& model, std::filesystem::path const& root)
{
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    auto start = std::chrono::steady_clock::now();
    bool loaded = false;
    {
        WebContainer container(model.webHost(), root);
        container.bridge().onMessage = [&](nlohmann::json const&) { loaded = true; };
        gtk_window_set_child(window, container.widget());
        gtk_window_present(window);
        bench::spinUntil([&] { return loaded; });
        double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        container.dismantle();
        gtk_window_destroy(window);
        return elapsed;
    }
}

} // namespace

int main()
{
    auto scratch = bench::useScratchHome();
    bench::CloudApp app;
    AppModel& model = *app.model;
    auto root = scratch / "web";
    writeModules(root);

    // One of each first, so the processes' own start-up is paid before anything is counted.
    loadFromFile(root);
    loadThroughScheme(model, root);
    std::vector<double> file, scheme;
    for (int run = 0; run < runs; ++run) {
        file.push_back(loadFromFile(root));
        scheme.push_back(loadThroughScheme(model, root));
    }
    double fileMedian = bench::median(file), schemeMedian = bench::median(scheme);
    std::printf("%d ES modules over %d runs: scheme median %.1f ms, file:// median %.1f ms, ratio %.3f\n", moduleCount, runs,
        schemeMedian, fileMedian, schemeMedian / fileMedian);
    std::filesystem::remove_all(scratch);
    return 0;
}
