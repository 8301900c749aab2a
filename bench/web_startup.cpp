// Start-up: from process start to the page's DOMContentLoaded, in cloud mode (no engine). The app
// way (model, web container with its scheme, scripts and bridge, window chrome) against a bare
// web view in a plain window loading the same page from file://. Each run is a new process of this
// program; the runs of both kinds alternate. Prints the medians and their ratio (app / bare).

#include "WebBench.h"

#include "web/WebContainer.h"
#include "web/WindowChrome.h"

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace vantrel;

namespace {

constexpr int runs = 12;

void writePage(std::filesystem::path const& root)
{
    std::string styles;
    for (int i = 0; i < 600; ++i)
        styles += ".c" + std::to_string(i) + "{color:#" + std::to_string(100000 + i) + ";padding:" + std::to_string(i % 17) + "px}\n";
    std::string script = "window.parts = [];\n";
    for (int i = 0; i < 1500; ++i)
        script += "parts.push(function p" + std::to_string(i) + "(x) { return x + " + std::to_string(i) + "; });\n";
    bench::writeText(root / "styles.css", styles);
    bench::writeText(root / "app.js", script);
    bench::writeText(root / "index.html", R"(<!doctype html><html><head><meta charset="utf-8"><title>Studio</title>
<link rel="stylesheet" href="styles.css"><script src="app.js"></script>
<script>document.addEventListener('DOMContentLoaded', () => window.webkit.messageHandlers.vantrel.postMessage({ type: 'route', path: '/ready' }));</script>
</head><body><div class="sidebar">Studio</div><main class="panel"><div class="topbar">Chat</div></main></body></html>)");
}

void ready()
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

int runApp(std::filesystem::path const& root)
{
    gtk_init();
    // As the app's entry does: the web process starts while the toolkit loads its styles.
    WebContainer::prepare();
    adw_init();
    adoptMainThread();
    static bench::QuietHost host;
    AppModel::setHost(&host);
    AppModel& model = AppModel::shared();
    auto* container = new WebContainer(model, root);
    container->bridge().onMessage = [](nlohmann::json const& message) {
        if (message.value("path", "") == "/ready")
            ready();
    };
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 1320, 860);
    applyWindowChrome(window, container->widget(), model);
    gtk_window_present(window);
    bench::spinUntil([] { return false; });
    return 1;
}

int runBare(std::filesystem::path const& root)
{
    gtk_init();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "vantrel", nullptr);
    g_signal_connect(content, "script-message-received::vantrel", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) { ready(); }), nullptr);
    auto* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 1320, 860);
    gtk_window_set_child(window, view);
    gtk_window_present(window);
    g_autofree char* uri = g_filename_to_uri((root / "index.html").c_str(), nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    bench::spinUntil([] { return false; });
    return 1;
}

// Starts this program in one of its two child forms and waits for its "ready" line.
double timeChild(char const* self, char const* kind, std::filesystem::path const& root)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::string rootText = root.string();
    char* argv[] = { const_cast<char*>(self), const_cast<char*>(kind), rootText.data(), nullptr };
    pid_t child = 0;
    auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&child, self, &actions, nullptr, argv, environ) != 0)
        return -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    char buffer[16] = {};
    ssize_t got = read(pipeEnds[0], buffer, sizeof buffer - 1);
    double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got > 0 && std::string(buffer).rfind("ready", 0) == 0 ? elapsed : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "app")
        return runApp(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "bare")
        return runBare(argv[2]);

    auto scratch = bench::useScratchHome();
    setenv("VANTREL_MODE", "cloud", 1);
    auto root = scratch / "web";
    writePage(root);
    setenv("VANTREL_WEB_DIR", root.c_str(), 1);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;

    // One of each first: the disk cache and the shared libraries are warm for every counted run.
    timeChild(self, "app", root);
    timeChild(self, "bare", root);
    std::vector<double> app, bare;
    for (int run = 0; run < runs; ++run) {
        double a = timeChild(self, "app", root);
        double b = timeChild(self, "bare", root);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a run did not reach DOMContentLoaded\n");
            return 1;
        }
        app.push_back(a);
        bare.push_back(b);
    }
    double appMedian = bench::median(app), bareMedian = bench::median(bare);
    std::printf("start-up to DOMContentLoaded over %d runs each: app %.1f ms, bare file:// view %.1f ms, ratio %.3f\n", runs,
        appMedian, bareMedian, appMedian / bareMedian);
    std::filesystem::remove_all(scratch);
    return 0;
}
