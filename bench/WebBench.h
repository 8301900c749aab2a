#pragma once

// Shared pieces of the web benchmarks: a scratch home, a main loop to spin, a model in cloud mode.

#include "BenchSupport.h"
#include "core/app/AppModel.h"
#include "core/runtime/MainLoop.h"

#include <adwaita.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace vantrel::bench {

// Points HOME and the XDG folders at a fresh scratch folder, so nothing of the user's is read or
// written, and sets the renderer the tests use. Call before GTK starts.
inline std::filesystem::path useScratchHome()
{
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    std::filesystem::path root = mkdtemp(pattern);
    auto home = root / "home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("VANTREL_HOME", (root / "vantrel").c_str(), 1);
    setenv("GSK_RENDERER", "cairo", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("GTK_A11Y", "none", 0);
    return root;
}

inline bool spinUntil(std::function<bool()> const& done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// Resident memory of a process in kilobytes (VmRSS).
inline long residentKilobytes(pid_t pid = 0)
{
    std::ifstream status(pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

struct QuietHost : AppHost {
    std::optional<Appearance> appearance() const override { return std::nullopt; }
    void setAppearance(std::optional<Appearance>) override { }
    void present() override { }
};

// The toolkit and a model in cloud mode (no engine), as the app has them before its first view.
struct CloudApp {
    QuietHost host;
    std::unique_ptr<AppModel> model;

    CloudApp()
    {
        setenv("VANTREL_MODE", "cloud", 1);
        gtk_init();
        adw_init();
        adoptMainThread();
        AppModel::setHost(&host);
        model = std::make_unique<AppModel>();
    }
};

} // namespace vantrel::bench
