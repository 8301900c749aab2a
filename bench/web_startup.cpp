// Start-up of the staged app as a user starts it, against a bare GTK 4 + WebKitGTK 6.0 window
// (bench/startup/BareWindow.cpp) loading the same page from file://. Four kinds of run alternate
// in one go: the app in cloud mode (its token in an unlocked keyring), the app in local mode
// adopting an engine that is already running (the staged reference engine with its launch record),
// the app in local mode starting its bundled engine (a data folder with no engine running, the
// first launch of the day), and the bare window. Each run is a new process; a small preloaded shim (bench/startup/PhaseShim.cpp)
// writes when each phase is reached, so a regression shows where it happened:
//   main         process start to main()
//   net, web     the spawn of the network and the web process
//   load_uri     the first webkit_web_view_load_uri
//   present      the main window presented; frame: its first frame painted
//   dom          the page's DOMContentLoaded (the page sets its title, the shim sees it)
// Then, 2 s after DOMContentLoaded, the proportional set size of the program, its web and network
// processes, and their private memory (the proportional size moves with whatever else on the
// machine maps the same libraries at the time). Last, the bridge's round trip: the page times 1,000 sequential `files` requests with
// an action nobody knows (after 200 to warm up), in the app in cloud mode and in the bare window,
// whose handler answers with the same error reply script.
//
// Run it on a display (Xvfb will do); it brings its own session bus and keyring. WebKit's DMA-BUF
// renderer is off unless VANTREL_BENCH_DMABUF=1, which runs with it on, as users have it.
// Usage: web_startup [runs of each kind, default 12] [startup|bridge: only that part]

#include "BenchSupport.h"
#include "core/ai/SecretStore.h"
#include "core/engine/EngineRecord.h"
#include "core/engine/LaunchPlan.h"
#include "support/Engines.h"
#include "support/KeyringBus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

char const* const phaseNames[] = { "main", "spawn-network", "spawn-web", "load-uri", "present", "frame", "dom" };

using bench::median;
using bench::writeText;

long long monotonicNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The page of the start-up runs: some styles and script to parse, like a small web app.
std::string startupPage()
{
    std::string styles;
    for (int i = 0; i < 600; ++i)
        styles += ".c" + std::to_string(i) + "{color:#" + std::to_string(100000 + i) + ";padding:" + std::to_string(i % 17) + "px}\n";
    std::string script = "window.parts = [];\n";
    for (int i = 0; i < 1500; ++i)
        script += "parts.push(function p" + std::to_string(i) + "(x) { return x + " + std::to_string(i) + "; });\n";
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Studio</title><style>" + styles + "</style><script>"
        + script + "</script><script>document.addEventListener('DOMContentLoaded', () => { document.title = "
                   "'vantrel-bench:dom'; });</script></head><body><div class=\"sidebar\">Studio</div><main "
                   "class=\"panel\"><div class=\"topbar\">Chat</div></main></body></html>";
}

// The page of the bridge runs: its title ends up "vantrel-bench:bridge-<total microseconds>".
constexpr char bridgeRun[] = R"(
async function run() {
  for (let i = 0; i < 200; i++) await request();
  const start = performance.now();
  let error = null;
  for (let i = 0; i < 1000; i++) error = await request();
  const total = performance.now() - start;
  document.title = error === 'Unknown file action: benchmark' ? 'vantrel-bench:bridge-' + Math.round(total * 1000) : 'vantrel-bench:bridge-wrong';
}
document.addEventListener('DOMContentLoaded', () => { document.title = 'vantrel-bench:dom'; setTimeout(run, 300); });
</script></head><body>Bridge</body></html>)";

struct Run {
    std::map<std::string, double> phases; // milliseconds since the spawn
    double pssMegabytes = 0; // all three
    double uiMegabytes = 0, webMegabytes = 0, networkMegabytes = 0;
    // Private memory of the three, which other programs mapping the same libraries do not change.
    double privateMegabytes = 0;
    std::optional<double> bridgeMicroseconds; // per round trip
};

// The proportional and the private set size, in kilobytes.
std::pair<long, long> memoryKilobytes(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long proportional = 0, own = 0;
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Pss:", 0) == 0)
            proportional = std::atol(line.c_str() + 4);
        else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            own += std::atol(line.c_str() + line.find(':') + 1);
    }
    return { proportional, own };
}

// A file of /proc, or nothing when its process ended while it was read (the read then fails).
std::string procText(std::string const& path)
{
    try {
        std::ifstream file(path);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    } catch (std::ios_base::failure const&) {
        return {};
    }
}

// The program itself and its web and network processes (found among its descendants, past the
// sandbox's own helpers).
void measureMemory(pid_t root, Run& run)
{
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> names;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
        auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        names[pid] = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[pid] = parent;
    }
    if (proc)
        closedir(proc);
    auto descends = [&](pid_t pid) {
        for (int depth = 0; depth < 16 && pid > 1; ++depth) {
            if (pid == root)
                return true;
            pid = parents.count(pid) ? parents[pid] : 0;
        }
        return false;
    };
    for (auto const& [pid, name] : names) {
        bool const counted = pid == root || (descends(pid) && (name.rfind("WebKitWebProces", 0) == 0 || name.rfind("WebKitNetworkP", 0) == 0));
        if (!counted)
            continue;
        auto [proportional, own] = memoryKilobytes(pid);
        double megabytes = proportional / 1024.0;
        run.privateMegabytes += own / 1024.0;
        if (pid == root)
            run.uiMegabytes += megabytes;
        else if (name.rfind("WebKitWebProces", 0) == 0)
            run.webMegabytes += megabytes;
        else
            run.networkMegabytes += megabytes;
    }
    run.pssMegabytes = run.uiMegabytes + run.webMegabytes + run.networkMegabytes;
}

class Child {
public:
    Child(std::vector<std::string> const& argv, std::map<std::string, std::string> const& variables)
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        m_phases = ends[0];
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            if (!variables.count(text.substr(0, text.find('='))))
                environment.push_back(text);
        }
        for (auto const& [name, value] : variables)
            environment.push_back(name + "=" + value);
        environment.push_back("VANTREL_BENCH_PHASES_FD=3");
        environment.push_back(std::string("LD_PRELOAD=") + VANTREL_BENCH_SHIM);
        std::vector<char*> args, envp;
        for (auto const& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        for (auto const& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, quiet, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, quiet, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        m_start = monotonicNanoseconds();
        if (posix_spawn(&m_pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        close(quiet);
    }

    ~Child()
    {
        if (m_pid > 0) {
            // The app quits on SIGTERM as it does on Quit; the bare window is simply ended.
            kill(-m_pid, SIGTERM);
            int status = 0;
            for (int step = 0; step < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++step)
                std::this_thread::sleep_for(50ms);
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        if (m_phases >= 0)
            close(m_phases);
    }

    pid_t pid() const { return m_pid; }

    // Reads phase lines until one whose name starts with `last`; false on a timeout or an end.
    bool readUntil(std::string const& last, Run& run, std::chrono::seconds limit = 60s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (size_t newline; (newline = m_buffer.find('\n')) != std::string::npos;) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                auto space = line.rfind(' ');
                if (space == std::string::npos)
                    continue;
                std::string name = line.substr(0, space);
                double at = (std::atoll(line.c_str() + space + 1) - m_start) / 1e6;
                run.phases.emplace(name, at);
                if (name.rfind(last, 0) == 0) {
                    if (name.rfind("bridge-", 0) == 0)
                        run.bridgeMicroseconds = std::atof(name.c_str() + 7) / 1000.0;
                    return name != "bridge-wrong";
                }
            }
            pollfd wait { m_phases, POLLIN, 0 };
            if (poll(&wait, 1, 500) > 0) {
                char chunk[4096];
                ssize_t got = read(m_phases, chunk, sizeof chunk);
                if (got <= 0)
                    return false;
                m_buffer.append(chunk, static_cast<size_t>(got));
            }
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_phases = -1;
    long long m_start = 0;
    std::string m_buffer;
};

struct Kind {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> variables;
    std::vector<Run> runs;
};

std::optional<Run> runOnce(Kind const& kind, bool bridge)
{
    Run run;
    Child child(kind.argv, kind.variables);
    if (child.pid() <= 0 || !child.readUntil(bridge ? "bridge-" : "dom", run, bridge ? 120s : 60s))
        return std::nullopt;
    if (!bridge) {
        std::this_thread::sleep_for(2s);
        measureMemory(child.pid(), run);
    }
    return run;
}

void printPhases(std::vector<Kind> const& kinds)
{
    std::printf("%-34s", "median ms since the spawn");
    for (auto const* phase : phaseNames)
        std::printf("%14s", phase);
    std::printf("%10s%8s%8s%8s%12s\n", "PSS MB", "ui", "web", "net", "private MB");
    for (auto const& kind : kinds) {
        std::printf("%-34s", kind.name.c_str());
        for (auto const* phase : phaseNames) {
            std::vector<double> values;
            for (auto const& run : kind.runs) {
                if (auto found = run.phases.find(phase); found != run.phases.end())
                    values.push_back(found->second);
            }
            if (values.empty())
                std::printf("%14s", "-");
            else
                std::printf("%14.1f", median(values));
        }
        auto memory = [&](double Run::*part) {
            std::vector<double> values;
            for (auto const& run : kind.runs)
                values.push_back(run.*part);
            return median(values);
        };
        std::printf("%10.1f%8.1f%8.1f%8.1f%12.1f\n", memory(&Run::pssMegabytes), memory(&Run::uiMegabytes),
            memory(&Run::webMegabytes), memory(&Run::networkMegabytes), memory(&Run::privateMegabytes));
    }
}

double medianOf(Kind const& kind, auto const& value)
{
    std::vector<double> values;
    for (auto const& run : kind.runs)
        values.push_back(value(run));
    return median(values);
}

} // namespace

int main(int argc, char** argv)
{
    int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    std::string const only = argc > 2 ? argv[2] : "";
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "web_startup needs a display (DISPLAY)\n");
        return 2;
    }
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    std::filesystem::path scratch = mkdtemp(pattern);
    // The session bus keeps its folder in the working folder.
    std::filesystem::current_path(scratch);
    auto home = scratch / "home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("VANTREL_HOME", (scratch / "vantrel").c_str(), 1);
    setenv("GSK_RENDERER", "cairo", 0);
    if (char const* dmabuf = std::getenv("VANTREL_BENCH_DMABUF"); dmabuf && std::string(dmabuf) == "1")
        unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    else
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("GTK_A11Y", "none", 0);
    unsetenv("WAYLAND_DISPLAY");

    // A session of its own: a private bus with an unlocked login keyring holding the cloud token.
    testing::KeyringBus bus;
    bus.useInThisProcess();
    bus.startKeyring();
    if (auto failed = SecretStore::save("bench-cloud-token", SecretItem::cloudToken())) {
        std::fprintf(stderr, "could not store the cloud token: %s\n", failed->description().c_str());
        return 1;
    }

    // An engine someone else started, with its launch record, for the app in local mode to adopt.
    testing::holdPreferredEnginePort();
    auto const engineProgram = std::filesystem::path(VANTREL_STAGE_DIR) / "lib/vantrel-studio/engine/vantrel-studio-api";
    std::string const engineToken = engine::makeToken();
    testing::ExternalEngine engine(engineProgram, testing::unusedPort(), engineToken);
    if (!engine.waitUntilAnswering()) {
        std::fprintf(stderr, "the reference engine did not answer\n");
        return 1;
    }
    std::filesystem::create_directories(engine::dataDirectory());
    engine::writeRecord({ engine.port(), engineToken, engine.pid(), std::nullopt, std::nullopt, std::nullopt });

    auto startupRoot = scratch / "web-startup", bridgeRoot = scratch / "web-bridge";
    writeText(startupRoot / "index.html", startupPage());
    writeText(bridgeRoot / "index.html", std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>Bridge</title><script>")
        + bench::bridgeRequestScript + bridgeRun);
    std::string const app = std::filesystem::path(VANTREL_STAGE_DIR) / "bin/vantrel-studio";
    std::string const coldHome = scratch / "vantrel-cold";

    auto kindsFor = [&](std::filesystem::path const& root) {
        return std::vector<Kind> {
            { "app, cloud mode", { app }, { { "VANTREL_MODE", "cloud" }, { "VANTREL_WEB_DIR", root } }, {} },
            { "bare file:// window", { VANTREL_BENCH_BARE, root / "index.html" }, {}, {} },
            { "bare window, the app's scheme", { VANTREL_BENCH_BARE, "--scheme", root / "index.html" }, {}, {} },
            { "app, local mode adopting an engine", { app }, { { "VANTREL_MODE", "local" }, { "VANTREL_WEB_DIR", root } }, {} },
            // Its own data folder holds no record, so each run launches the bundled engine and ends it
            // when it quits.
            { "app, local mode starting its engine", { app },
                { { "VANTREL_MODE", "local" }, { "VANTREL_WEB_DIR", root }, { "VANTREL_HOME", coldHome } }, {} },
        };
    };

    auto startup = kindsFor(startupRoot);
    if (only == "bridge")
        startup.clear();
    // One of each first: the disk cache and the shared libraries are warm for every counted run.
    for (auto& kind : startup)
        (void)runOnce(kind, false);
    for (int round = 0; round < runs && !startup.empty(); ++round) {
        for (auto& kind : startup) {
            auto run = runOnce(kind, false);
            if (!run) {
                std::fprintf(stderr, "%s: a run did not reach DOMContentLoaded\n", kind.name.c_str());
                return 1;
            }
            kind.runs.push_back(*run);
        }
    }
    if (!startup.empty()) {
        std::printf("start-up, %d alternating runs of each kind\n", runs);
        printPhases(startup);
        auto dom = [](Run const& run) { return run.phases.at("dom"); };
        auto pss = [](Run const& run) { return run.pssMegabytes; };
        double bareDom = medianOf(startup[1], dom), barePss = medianOf(startup[1], pss);
        std::printf("DOMContentLoaded app / bare: cloud %.3f, local adopting %.3f, local starting its engine %.3f\n",
            medianOf(startup[0], dom) / bareDom, medianOf(startup[3], dom) / bareDom, medianOf(startup[4], dom) / bareDom);
        // From the web process's spawn on, against the bare window serving the page through the same scheme.
        auto fromSpawn = [](Run const& run) { return run.phases.at("dom") - run.phases.at("spawn-web"); };
        double const bareScheme = medianOf(startup[2], fromSpawn);
        std::printf("spawn to DOMContentLoaded app / bare scheme window: cloud %.3f, local adopting %.3f (bare scheme %.1f ms, "
                    "bare file:// %.1f ms)\n",
            medianOf(startup[0], fromSpawn) / bareScheme, medianOf(startup[3], fromSpawn) / bareScheme, bareScheme,
            medianOf(startup[1], fromSpawn));
        auto present = [](Run const& run) { return run.phases.count("present") ? run.phases.at("present") : 0.0; };
        std::printf("local starting its engine / local adopting: DOMContentLoaded %.3f, main window presented %.3f\n",
            medianOf(startup[4], dom) / medianOf(startup[3], dom), medianOf(startup[4], present) / medianOf(startup[3], present));
        std::printf("PSS 2 s after DOMContentLoaded app / bare: cloud %.3f, local adopting %.3f, local starting its engine %.3f\n",
            medianOf(startup[0], pss) / barePss, medianOf(startup[3], pss) / barePss, medianOf(startup[4], pss) / barePss);
        auto own = [](Run const& run) { return run.privateMegabytes; };
        double bareOwn = medianOf(startup[1], own);
        std::printf("private memory app / bare: cloud %.3f, local adopting %.3f\n", medianOf(startup[0], own) / bareOwn,
            medianOf(startup[3], own) / bareOwn);
    }
    if (only == "startup") {
        std::filesystem::remove_all(scratch);
        return 0;
    }

    auto bridge = kindsFor(bridgeRoot);
    bridge.resize(2);
    for (int round = 0; round < runs; ++round) {
        for (auto& kind : bridge) {
            auto run = runOnce(kind, true);
            if (!run || !run->bridgeMicroseconds) {
                std::fprintf(stderr, "%s: the bridge run did not finish\n", kind.name.c_str());
                return 1;
            }
            kind.runs.push_back(*run);
        }
    }
    auto perCall = [](Run const& run) { return *run.bridgeMicroseconds; };
    double appCall = medianOf(bridge[0], perCall), bareCall = medianOf(bridge[1], perCall);
    std::printf("bridge round trip (files, unknown action), median of %d runs of 1,000: app %.1f µs, bare handler %.1f µs, "
                "ratio %.3f\n",
        runs, appCall, bareCall, appCall / bareCall);
    std::filesystem::remove_all(scratch);
    return 0;
}
