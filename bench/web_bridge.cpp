// The bridge's round trip: a `files` request with an action nobody knows, from the page's post to
// the page's reply function, 1,000 times one after another; then the memory of both processes
// across 100,000 more. The page's clock counts whole milliseconds only, so each round trip is
// timed in the shell: the page posts the next request as soon as the reply to the last one has
// reached it, so the time between two arrivals is one full round trip.

#include "WebBench.h"

#include "core/web/Bridge.h"
#include "web/WebContainer.h"

#include <webkit/webkit.h>

#include <dirent.h>

#include <nlohmann/json.hpp>

using namespace vantrel;

namespace {

// Both functions use request() from the shared script, and each waits for a reply before posting
// again, so one call never has two requests under way. many() returns only the elapsed
// milliseconds, which keeps a growing list of times out of the memory figures.
constexpr char pageScript[] = R"(
window.roundTrips = async (count) => {
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = performance.now();
    await request();
    times.push(performance.now() - start);
  }
  return times;
};
window.many = async (count) => { const start = performance.now(); for (let i = 0; i < count; i++) await request(); return performance.now() - start; };
)";

// Runs body as an async function in the page and spins the main loop until its promise settles, so
// the bridge's handlers run during the wait. The result stays null if the script fails or nothing
// comes back in time.
nlohmann::json call(WebKitWebView* view, std::string const& body)
{
    nlohmann::json out;
    bool done = false;
    struct State {
        nlohmann::json* out;
        bool* done;
    } state { &out, &done };
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* state = static_cast<State*>(data);
            g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value) {
                g_autofree char* json = jsc_value_to_json(value, 0);
                // Parsing is told not to throw, since this callback is called from C code; bad
                // JSON gives a discarded value instead.
                if (json)
                    *state->out = nlohmann::json::parse(json, nullptr, false);
            }
            *state->done = true;
        },
        &state);
    // One call may make 100,000 round trips, hence a limit far above the default of 60 seconds.
    bench::spinUntil([&] { return done; }, std::chrono::seconds(600));
    return out;
}

std::vector<pid_t> webProcesses()
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        // Entries that are not numbers, such as "self", become 0 here and are dropped by the check
        // below.
        pid_t pid = std::atoi(entry->d_name);
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        // Linux cuts the name in comm to 15 characters, so the last letter of "WebKitWebProcess"
        // is missing. A process that has ended in the meantime fails the getline and is skipped.
        if (pid > 0 && std::getline(comm, name) && name.rfind("WebKitWebProces", 0) == 0)
            found.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return found;
}

} // namespace

int main()
{
    // The environment has to be in place before CloudApp, whose constructor starts GTK and builds
    // the model.
    auto scratch = bench::useScratchHome();
    bench::CloudApp app;
    AppModel& model = *app.model;
    auto root = scratch / "web";
    bench::writeText(root / "index.html", std::string("<!doctype html><script>") + bench::bridgeRequestScript + pageScript + "</script>");

    // Only this process's own web processes count; others on the machine are left out.
    auto before = webProcesses();
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    NativeServices services;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    bool timing = true;
    // The original handler is copied out before it is replaced, so the wrapper can note the
    // arrival and then pass the request on; without that the page would wait for its reply.
    auto unknownAction = services.files;
    services.files = [&](nlohmann::json const& request, std::weak_ptr<Page> sender) {
        if (timing)
            arrivals.push_back(std::chrono::steady_clock::now());
        unknownAction(request, std::move(sender));
    };
    WebContainer container(model.webHost(), root, services);
    gtk_window_set_child(window, container.widget());
    gtk_window_present(window);
    bench::spinUntil([&] { return !webkit_web_view_is_loading(container.webView()); });
    // Stays 0 if no new web process is found, and its memory is then printed as 0.
    pid_t webProcess = 0;
    for (pid_t pid : webProcesses()) {
        if (std::find(before.begin(), before.end(), pid) == before.end())
            webProcess = pid;
    }

    // A warm-up of 200 round trips, whose arrivals are thrown away.
    call(container.webView(), "return await roundTrips(200);");
    arrivals.clear();
    // 1,001 arrivals give 1,000 gaps: arrivals at 10.0, 10.4 and 10.9 ms would give samples of 0.4
    // and 0.5 ms.
    call(container.webView(), "return await roundTrips(1001);");
    std::vector<double> samples;
    for (size_t i = 1; i < arrivals.size(); ++i)
        samples.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    arrivals.shrink_to_fit();
    // The p90 is index 900 of the 1,000 sorted samples.
    std::printf("bridge round trip, files request with an unknown action: median %.3f ms, p90 %.3f ms over %zu requests\n",
        bench::median(samples), [&] { auto s = samples; std::sort(s.begin(), s.end()); return s[s.size() * 9 / 10]; }(), samples.size());

    // Recording stops here, as a list growing with each request would show up as memory used by
    // the shell.
    timing = false;
    arrivals = {};
    // Another 10,000 requests come before the first reading, so early growth is not counted.
    call(container.webView(), "return await many(10000);");
    // The check for 0 matters: residentKilobytes(0) reads this process, not the page's.
    long shellBefore = bench::residentKilobytes(), pageBefore = webProcess ? bench::residentKilobytes(webProcess) : 0;
    double elapsed = call(container.webView(), "return await many(100000);").get<double>();
    call(container.webView(), "return await new Promise(r => setTimeout(r, 500));");
    long shellAfter = bench::residentKilobytes(), pageAfter = webProcess ? bench::residentKilobytes(webProcess) : 0;
    // The page reports milliseconds: 25,000 would print as 25.0 s with a mean of 0.250 ms.
    std::printf("100,000 more requests in %.1f s (mean %.3f ms): shell %ld -> %ld KB, web process %ld -> %ld KB\n",
        elapsed / 1000, elapsed / 100000, shellBefore, shellAfter, pageBefore, pageAfter);
    // A second equal round helps tell steady growth from memory that rose once and levelled off.
    call(container.webView(), "return await many(100000);");
    call(container.webView(), "return await new Promise(r => setTimeout(r, 500));");
    std::printf("100,000 more again: shell %ld KB, web process %ld KB\n", bench::residentKilobytes(),
        webProcess ? bench::residentKilobytes(webProcess) : 0);

    container.dismantle();
    gtk_window_destroy(window);
    std::filesystem::remove_all(scratch);
    return 0;
}
