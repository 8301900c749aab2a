#pragma once

#include "files.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// What an agent's configuration holds under the name "vantrel".
struct Registration {
    bool present = false;
    std::optional<std::string> command;
    // Whether it is exactly the entry an install would write now.
    bool current = false;
};

// The entry an install writes: the command to start and, when given, the data folder it uses.
struct ServerEntry {
    std::string command;
    std::optional<std::string> dataDir;
};

// What an edit changed: the bytes it replaced and those it put in their place, past what the text
// before and the text after share at their start and at their end.
struct Edit {
    std::string before;
    std::string after;
};
Edit differenceOf(std::string_view from, std::string_view to);
// The text with the edit's bytes turned back into those it replaced; only where they stand exactly
// once, so that nothing else is ever taken for them.
std::optional<std::string> undone(std::string_view text, const Edit& edit);

// JSON files that keep servers in a top-level "mcpServers" object. Edits replace only the bytes of
// the entry concerned (and of "mcpServers" when it is missing), so every other byte stays as it was.
Result<Registration> findJsonServer(std::string_view text, const nlohmann::ordered_json& wanted);
// The file's new text, or nothing when it already is as asked; `wanted` empty removes the entry.
Result<std::optional<std::string>> setJsonServer(std::string_view text, const nlohmann::ordered_json* wanted);

// TOML files with an `[mcp_servers.vantrel]` table. Edits touch only the lines of that table (and
// its sub-tables); every other line stays as it was.
Result<Registration> findTomlServer(std::string_view text, const ServerEntry& wanted);
Result<std::optional<std::string>> setTomlServer(std::string_view text, const ServerEntry* wanted);

}
