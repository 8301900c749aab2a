#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vantrel {

// Where the workspace lives.
enum class AppMode { local, cloud };

inline constexpr std::array<AppMode, 2> allAppModes = { AppMode::local, AppMode::cloud };

constexpr std::string_view rawValue(AppMode mode)
{
    return mode == AppMode::local ? "local" : "cloud";
}

constexpr std::string_view title(AppMode mode)
{
    return mode == AppMode::local ? "Local" : "Cloud";
}

// Exactly "local" or "cloud"; anything else (another letter case too) is no mode.
constexpr std::optional<AppMode> appModeFromRawValue(std::string_view raw)
{
    if (raw == "local")
        return AppMode::local;
    if (raw == "cloud")
        return AppMode::cloud;
    return std::nullopt;
}

} // namespace vantrel
