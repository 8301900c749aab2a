#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::engine {

// How the app's own engine is launched: a program, or the developer's command.
struct Launch {
    enum class Kind { binary, devCommand };
    Kind kind = Kind::binary;
    std::string value; // the program path, or the raw dev command
    bool operator==(Launch const&) const = default;
};

// What chooseLaunch found: a launch and what was tried, or, without a launch, the reason.
struct LaunchChoice {
    std::optional<Launch> launch;
    std::vector<std::string> tried;
    std::string message; // set only when there is no launch
};

inline constexpr int preferredPort = 41787;
// The engine listens on the loopback interface only.
inline constexpr char loopbackHost[] = "127.0.0.1";

// "~" and "~/…" name the home folder, "~name/…" that user's home folder.
std::string expandTilde(std::string const& path);

std::filesystem::path dataDirectory(); // $VANTREL_HOME, else $XDG_DATA_HOME/vantrel-studio
std::filesystem::path logFilePath(); // logs/vantrel-studio-api.log in the data folder
// The engine program's possible places, in order, without duplicates.
std::vector<std::string> candidatePaths();
LaunchChoice chooseLaunch();
// 41787 when it is free, else a port the system reports free.
int choosePort();
// 64 lowercase hexadecimal digits from the kernel's random source.
std::string makeToken();

} // namespace vantrel::engine
