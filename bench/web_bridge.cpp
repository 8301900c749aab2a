// The bridge's round trip: a `files` request with an action nobody knows, from the page's post to
// the page's reply function, 1,000 times one after another; then the memory of both processes
// across 100,000 more. The page's clock counts whole milliseconds only, so each round trip is
// timed in the shell: the page posts the next request as soon as the reply to the last one has
// reached it, so the time between two arrivals is one full round trip.
// Then replies of two sizes, a 1 MB one (8,000 file entries) and a small one, each through the
// app's reply and through a bare handler that runs the reply with its triple written as a script
// literal, alternating one round trip of each kind at a time.
// Usage: web_bridge [round trips of each reply kind, default 40]

#include "WebBench.h"

#include "core/web/Bridge.h"
#include "core/web/BridgeRequest.h"
#include "web/WebContainer.h"

#include <webkit/webkit.h>

#include <dirent.h>

#include <map>

#include <nlohmann/json.hpp>

using namespace vantrel;

namespace {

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
window.alternating = async (kinds, count) => {
  for (let i = 0; i < count; i++)
    for (const kind of kinds) await requestAs(kind);
};
function requestAs(action) {
  return new Promise(resolve => {
    const id = 'k' + (next++);
    pending.set(id, resolve);
    window.webkit.messageHandlers.vantrel.postMessage({ type: 'files', id, action });
  });
}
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

// About 1 MB of JSON: the entries of a large folder as the file services would list them.
nlohmann::json largePayload()
{
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < 8000; ++i) {
        std::string const name = "measurements-" + std::to_string(100000 + i) + ".csv";
        entries.push_back({ { "path", "/home/someone/Projects/Quarterly \"Revenue\" Study/raw data/" + name },
            { "name", name }, { "size", 1048576 + i * 37 }, { "kind", "file" } });
    }
    return { { "entries", std::move(entries) } };
}

// The floor: the reply with its triple as a script literal, run in the page as a bare handler would.
std::string literalReply(std::string const& id, nlohmann::json const& payload)
{
    return "(function(a){var f=window.__VANTREL_NATIVE_REPLY__;if(f)f(a[0],a[1],a[2]);})([" + nlohmann::json(id).dump() + ","
        + payload.dump() + ",null]);";
}

} // namespace

int main(int argc, char** argv)
{
    int const replyRuns = argc > 1 ? std::max(4, std::atoi(argv[1])) : 40;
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
    auto unknownAction = services.files;
    nlohmann::json const large = largePayload(), small = { { "path", "/home/someone/Projects/data.csv" } };
    std::printf("large reply: %zu bytes of JSON\n", large.dump().size());
    // Arrivals of each reply kind's requests, for the kinds compared below.
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> kindArrivals;
    std::vector<std::chrono::steady_clock::time_point> allArrivals;
    std::vector<std::string> arrivalKinds;
    services.files = [&](nlohmann::json const& request, std::weak_ptr<Page> sender) {
        auto const now = std::chrono::steady_clock::now();
        std::string const action = request.value("action", "");
        if (action == "benchmark") {
            if (timing)
                arrivals.push_back(now);
            unknownAction(request, std::move(sender));
            return;
        }
        allArrivals.push_back(now);
        arrivalKinds.push_back(action);
        std::string const id = request["id"].get<std::string>();
        auto const& payload = action.rfind("large", 0) == 0 ? large : small;
        if (action.ends_with("-app"))
            reply(sender, id, payload);
        else if (auto page = sender.lock())
            page->evaluate(literalReply(id, payload));
    };
    WebContainer container(model.webHost(), root, services);
    gtk_window_set_child(window, container.widget());
    gtk_window_present(window);
    bench::spinUntil([&] { return !webkit_web_view_is_loading(container.webView()); });
    pid_t webProcess = 0;
    for (pid_t pid : webProcesses()) {
        if (std::find(before.begin(), before.end(), pid) == before.end())
            webProcess = pid;
    }

    call(container.webView(), "return await roundTrips(200);");
    arrivals.clear();
    call(container.webView(), "return await roundTrips(1001);");
    std::vector<double> samples;
    for (size_t i = 1; i < arrivals.size(); ++i)
        samples.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    arrivals.shrink_to_fit();
    std::printf("bridge round trip, files request with an unknown action: median %.3f ms, p90 %.3f ms over %zu requests\n",
        bench::median(samples), [&] { auto s = samples; std::sort(s.begin(), s.end()); return s[s.size() * 9 / 10]; }(), samples.size());

    timing = false;
    arrivals = {};
    call(container.webView(), "return await many(10000);");
    long shellBefore = bench::residentKilobytes(), pageBefore = webProcess ? bench::residentKilobytes(webProcess) : 0;
    double elapsed = call(container.webView(), "return await many(100000);").get<double>();
    call(container.webView(), "return await new Promise(r => setTimeout(r, 500));");
    long shellAfter = bench::residentKilobytes(), pageAfter = webProcess ? bench::residentKilobytes(webProcess) : 0;
    std::printf("100,000 more requests in %.1f s (mean %.3f ms): shell %ld -> %ld KB, web process %ld -> %ld KB\n",
        elapsed / 1000, elapsed / 100000, shellBefore, shellAfter, pageBefore, pageAfter);
    call(container.webView(), "return await many(100000);");
    call(container.webView(), "return await new Promise(r => setTimeout(r, 500));");
    std::printf("100,000 more again: shell %ld KB, web process %ld KB\n", bench::residentKilobytes(),
        webProcess ? bench::residentKilobytes(webProcess) : 0);

    // Each kind's round trip is the time from its request's arrival to the next request's. The
    // small replies run apart from the large ones, whose garbage would land on whichever follows.
    std::map<std::string, std::vector<double>> trips;
    auto alternate = [&](std::string const& kinds, int count) {
        call(container.webView(), "return await alternating(" + kinds + ", 4);");
        allArrivals.clear();
        arrivalKinds.clear();
        call(container.webView(), "return await alternating(" + kinds + ", " + std::to_string(count) + ");");
        call(container.webView(), "return await requestAs('end-bare');");
        for (size_t i = 0; i + 1 < allArrivals.size(); ++i)
            trips[arrivalKinds[i]].push_back(std::chrono::duration<double, std::milli>(allArrivals[i + 1] - allArrivals[i]).count());
    };
    alternate("['large-app', 'large-bare']", replyRuns);
    alternate("['small-app', 'small-bare']", replyRuns * 25);
    auto const& m = trips;
    double const largeApp = bench::median(m.at("large-app")), largeBare = bench::median(m.at("large-bare"));
    double const smallApp = bench::median(m.at("small-app")), smallBare = bench::median(m.at("small-bare"));
    std::printf("reply round trip, median of %d alternating: 1 MB app %.2f ms, bare literal %.2f ms, ratio %.3f; "
                "small app %.3f ms, bare literal %.3f ms, ratio %.3f\n",
        replyRuns, largeApp, largeBare, largeApp / largeBare, smallApp, smallBare, smallApp / smallBare);

    container.dismantle();
    gtk_window_destroy(window);
    std::filesystem::remove_all(scratch);
    return 0;
}
