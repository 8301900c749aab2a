// Loaded with LD_PRELOAD into a program whose start-up the web_startup benchmark times (the staged
// app and the bare window alike). It writes one line per phase, "<name> <monotonic nanoseconds>",
// to the descriptor named by VANTREL_BENCH_PHASES_FD, and nothing else changes: every hooked call
// goes on to the real function at once. The phases are the entry into main, the spawn of the web
// and network processes, the first webkit_web_view_load_uri, the main window's first frame, and
// the marks the page sets as its title ("vantrel-bench:<name>"), such as its DOMContentLoaded.
// Children of the program (web processes, the engine) do not get the shim.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int phases = -1;

void mark(char const* name)
{
    if (phases < 0)
        return;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[256];
    int length = std::snprintf(line, sizeof line, "%s %lld\n", name,
        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    if (length > 0)
        (void)!write(phases, line, static_cast<size_t>(length));
}

template<typename Function>
Function real(char const* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void loaded()
{
    if (char const* descriptor = std::getenv("VANTREL_BENCH_PHASES_FD")) {
        phases = std::atoi(descriptor);
        fcntl(phases, F_SETFD, FD_CLOEXEC);
    }
    unsetenv("VANTREL_BENCH_PHASES_FD");
    unsetenv("LD_PRELOAD");
}

using Main = int (*)(int, char**, char**);
Main realMain = nullptr;

int timedMain(int argc, char** argv, char** environment)
{
    mark("main");
    return realMain(argc, argv, environment);
}

void titleChanged(WebKitWebView* view, GParamSpec*, gpointer)
{
    char const* title = webkit_web_view_get_title(view);
    constexpr char prefix[] = "vantrel-bench:";
    if (title && std::strncmp(title, prefix, sizeof prefix - 1) == 0)
        mark(title + sizeof prefix - 1);
}

void framePainted(GdkFrameClock* clock, gpointer)
{
    mark("frame");
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(framePainted), nullptr);
}

} // namespace

extern "C" {

int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(), void (*rtldFini)(), void* stackEnd)
{
    realMain = main;
    auto start = real<int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*)>("__libc_start_main");
    return start(timedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

GSubprocess* g_subprocess_launcher_spawnv(GSubprocessLauncher* launcher, gchar const* const* argv, GError** error)
{
    static bool web = false, network = false;
    for (auto const* argument = argv; argument && *argument; ++argument) {
        if (!web && std::strstr(*argument, "WebKitWebProcess")) {
            web = true;
            mark("spawn-web");
        } else if (!network && std::strstr(*argument, "WebKitNetworkProcess")) {
            network = true;
            mark("spawn-network");
        }
    }
    static auto spawn = real<GSubprocess* (*)(GSubprocessLauncher*, gchar const* const*, GError**)>("g_subprocess_launcher_spawnv");
    return spawn(launcher, argv, error);
}

void webkit_web_view_load_uri(WebKitWebView* view, gchar const* uri)
{
    static bool first = true;
    if (first) {
        first = false;
        mark("load-uri");
        g_signal_connect(view, "notify::title", G_CALLBACK(titleChanged), nullptr);
    }
    static auto load = real<void (*)(WebKitWebView*, gchar const*)>("webkit_web_view_load_uri");
    load(view, uri);
}

void gtk_window_present(GtkWindow* window)
{
    static bool first = true;
    static auto present = real<void (*)(GtkWindow*)>("gtk_window_present");
    present(window);
    if (!first)
        return;
    first = false;
    mark("present");
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)))
        g_signal_connect(gdk_surface_get_frame_clock(surface), "after-paint", G_CALLBACK(framePainted), nullptr);
}

} // extern "C"
