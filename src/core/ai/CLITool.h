#pragma once

#include "core/runtime/Async.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// One AI command-line tool as found on this computer: where it is, its version, and whether it is
// signed in (absent when that cannot be told, or when the tool is not installed).
struct CLITool {
    std::string id;
    std::optional<std::string> path;
    std::optional<std::string> version;
    std::optional<bool> loggedIn;
    std::optional<std::string> loginDetail;

    bool operator==(CLITool const&) const = default;

    static constexpr std::array<std::string_view, 3> knownIDs = { "claude", "codex", "gemini" };

    struct LoginState {
        std::optional<bool> loggedIn;
        std::optional<std::string> loginDetail;
        bool operator==(LoginState const&) const = default;
    };

    // One entry per known id, in that order, looked up on Shell::toolPATH(). Runs up to five
    // commands one after another, each limited to 8 seconds: blocks for seconds, so call it off the
    // main thread (or await detect()).
    static std::vector<CLITool> detectAll();

    // detectAll() on a background thread, resuming on the main loop with the list.
    static Task<std::vector<CLITool>> detect();

    // How the tool called `name` at `path` is signed in, asking it with `searchPath` as its PATH.
    // Blocks like detectAll().
    static LoginState loginState(std::string const& name, std::string const& path, std::string const& searchPath);
};

} // namespace vantrel
