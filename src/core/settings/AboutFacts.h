#pragma once

#include "core/engine/EngineManager.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the About pane tells: the versions of the app, the engine and the web app, and the system.
namespace vantrel {

struct AboutFacts {
    std::optional<std::string> version; // the bundle's CFBundleShortVersionString
    std::optional<std::string> buildNumber; // the bundle's CFBundleVersion
    std::optional<EngineManager::Health> lastHealth;
    bool engineBundled = false;
    std::optional<std::string> webBuildDate; // already in the user's format
    std::string system;
};

struct AboutRow {
    std::string label;
    std::string value;
    bool operator==(AboutRow const&) const = default;
};

// "App", "Engine", "Web app" and "System", in that order.
std::vector<AboutRow> aboutRows(AboutFacts const& facts);

// The facts as this run sees them now: the bundle's info, the engine program in the resources
// folder, the web build's index.html, /etc/os-release and the kernel.
AboutFacts currentAboutFacts(std::optional<EngineManager::Health> lastHealth);

// Whether `resources`/engine/vantrel-studio-api is an executable file.
bool engineIsBundled(std::filesystem::path const& resources);

// When the web build's index.html was last changed; nothing without a web folder or a readable date.
std::optional<std::chrono::system_clock::time_point> webBuildTime(std::optional<std::filesystem::path> const& webFolder);

// How the desktop shows the time of day.
enum class ClockFormat { twentyFourHour, twelveHour };

// The desktop's choice (GNOME's clock-format, when that setting is installed), else what the
// locale's own time format uses.
ClockFormat desktopClockFormat();

// The locale's date with the year in four digits, and the time to the minute on the given clock,
// in the user's time zone: "12/20/2026 09:05" or "12/20/2026 9:05 AM" in the C locale.
std::string formattedBuildDate(std::chrono::system_clock::time_point time, ClockFormat clock);

// The PRETTY_NAME of an os-release file (else "Linux"), then ", kernel " and the kernel release.
std::string systemDescription(std::filesystem::path const& osRelease, std::string const& kernelRelease);
std::string systemDescription();

} // namespace vantrel
