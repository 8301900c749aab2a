#pragma once

#include "core/ai/CLITool.h"
#include "core/ai/LLMProvider.h"
#include "core/engine/EngineManager.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

// What the settings panes say about the engine, the AI it answers with, the command-line tools and
// the providers, worked out from the supervisor's and the tools' facts alone.
namespace vantrel {

// The palette colours a status dot takes.
enum class StatusColor { success, warning, danger, textFaint };

// The Engine row: amber while starting or while a ready engine does not answer its health check,
// green while running, red when it failed, faint when stopped.
StatusColor engineStatusColor(EngineManager::State const& state, std::optional<bool> healthy);
// "Running", "Not answering /health", "Not available", "Stopped", or the starting message.
std::string engineStatusText(EngineManager::State const& state, std::optional<bool> healthy);

// The Process row of a ready engine.
std::string engineProcessText(EngineManager::Info const& info, bool ownsProcess);
// "http://127.0.0.1:<port>".
std::string engineAddressText(EngineManager::Info const& info);

// Which AI answers: "claude · CLI login", "openai · API key", or "Nothing usable".
std::string activeSummary(EngineManager::Health const& health);
StatusColor activeColor(EngineManager::Health const& health);

// One tool's line: "Not installed", or its version and how it is signed in, joined by " · ".
std::string cliStatusLine(CLITool const& tool);
// Faint when not installed, green when signed in, amber otherwise.
StatusColor cliStatusColor(CLITool const& tool);
// "Claude Code", "Codex", "Gemini CLI"; any other id as it is.
std::string cliDisplayName(std::string_view id);

// "Anthropic", "OpenAI", "Google Gemini".
std::string_view displayName(LLMProvider provider);

// A provider of the engine's list: its "name", else its "id", else "?".
std::string providerLabel(nlohmann::json const& provider);
// Its status, "active", and "connected" or "not connected", joined by " · "; "—" when none is there.
std::string providerSummary(nlohmann::json const& provider);

} // namespace vantrel
