/*
 * Turns engine, tool and provider facts into the short texts and dot colours of the settings
 * panes. The functions keep no state and do no I/O, so the same facts give the same words. Text
 * and colour for one row come from separate functions that test the same facts, so a new state or
 * case has to be added to both. Facts that may be unknown arrive as optionals, and each function
 * decides what an absent one means.
 */
#include "core/settings/Summaries.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace vantrel {

namespace {

std::string joined(std::vector<std::string> const& parts, std::string_view separator)
{
    std::string text;
    for (auto const& part : parts) {
        // The separator goes in only once there is text before it, so an empty first part leaves
        // no leading separator.
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

constexpr std::string_view separator = " · ";

} // namespace

StatusColor engineStatusColor(EngineManager::State const& state, std::optional<bool> healthy)
{
    if (std::holds_alternative<EngineManager::Starting>(state))
        return StatusColor::warning;
    // An empty optional does not equal false, so a ready engine whose health is not known yet
    // counts as running; only a definite false turns it amber.
    if (std::holds_alternative<EngineManager::Ready>(state))
        return healthy == false ? StatusColor::warning : StatusColor::success;
    if (std::holds_alternative<EngineManager::Failed>(state))
        return StatusColor::danger;
    // Whatever is not starting, ready or failed counts as stopped, here and in engineStatusText().
    return StatusColor::textFaint;
}

std::string engineStatusText(EngineManager::State const& state, std::optional<bool> healthy)
{
    if (auto const* starting = std::get_if<EngineManager::Starting>(&state))
        return starting->message;
    if (std::holds_alternative<EngineManager::Ready>(state))
        return healthy == false ? "Not answering /health" : "Running";
    if (std::holds_alternative<EngineManager::Failed>(state))
        return "Not available";
    return "Stopped";
}

std::string engineProcessText(EngineManager::Info const& info, bool ownsProcess)
{
    if (!ownsProcess)
        return "Already running (adopted); keeps running when you quit";
    return "Started by this app (pid " + (info.pid ? std::to_string(*info.pid) : std::string("?")) + "); stops when you quit";
}

std::string engineAddressText(EngineManager::Info const& info)
{
    return "http://127.0.0.1:" + std::to_string(info.port);
}

std::string activeSummary(EngineManager::Health const& health)
{
    if (!health.llmActive)
        return "Nothing usable";
    std::string kind;
    // "cli" and "api" get readable names and other kinds are shown as they came. Active "openai"
    // with kind "api" reads "openai · API key"; a missing or empty kind leaves the name alone,
    // without a separator.
    if (health.llmKind)
        kind = *health.llmKind == "cli" ? "CLI login" : *health.llmKind == "api" ? "API key" : *health.llmKind;
    return kind.empty() ? *health.llmActive : *health.llmActive + std::string(separator) + kind;
}

StatusColor activeColor(EngineManager::Health const& health)
{
    return health.llmActive ? StatusColor::success : StatusColor::danger;
}

std::string cliStatusLine(CLITool const& tool)
{
    if (!tool.path)
        return "Not installed";
    std::string signIn;
    // loggedIn has three states: the first test asks whether the answer is known at all, the
    // second what it is.
    if (!tool.loggedIn)
        signIn = "Sign-in state unknown";
    else if (!*tool.loggedIn)
        signIn = "Not signed in";
    else
        signIn = tool.loginDetail ? "Signed in (" + *tool.loginDetail + ")" : "Signed in";
    std::vector<std::string> parts;
    if (tool.version)
        parts.push_back(*tool.version);
    parts.push_back(signIn);
    return joined(parts, separator);
}

StatusColor cliStatusColor(CLITool const& tool)
{
    if (!tool.path)
        return StatusColor::textFaint;
    // An unknown sign-in state is not equal to true, so it gets the same amber as a tool that is
    // signed out.
    return tool.loggedIn == true ? StatusColor::success : StatusColor::warning;
}

std::string cliDisplayName(std::string_view id)
{
    if (id == "claude")
        return "Claude Code";
    if (id == "codex")
        return "Codex";
    if (id == "gemini")
        return "Gemini CLI";
    return std::string(id);
}

std::string_view displayName(LLMProvider provider)
{
    switch (provider) {
    case LLMProvider::anthropic: return "Anthropic";
    case LLMProvider::openai: return "OpenAI";
    case LLMProvider::gemini: return "Google Gemini";
    }
    // Reached only by a value outside the listed enumerators. Without a default case, the compiler
    // can warn when a new provider is not handled above.
    return "";
}

std::string providerLabel(nlohmann::json const& provider)
{
    // The order of the keys is the order of preference. A "name" that is not a string is passed
    // over for "id", while an empty string is still returned.
    for (char const* key : { "name", "id" }) {
        auto found = provider.find(key);
        if (found != provider.end() && found->is_string())
            return found->get<std::string>();
    }
    return "?";
}

std::string providerSummary(nlohmann::json const& provider)
{
    std::vector<std::string> parts;
    // The pointer refers into `provider` itself and is null when the key is absent. Each use below
    // also checks the type, because get() throws on a mismatch.
    auto member = [&](char const* key) -> nlohmann::json const* {
        auto found = provider.find(key);
        return found == provider.end() ? nullptr : &*found;
    };
    if (auto const* status = member("status"); status && status->is_string())
        parts.push_back(status->get<std::string>());
    // Only a true "active" is mentioned, while "connected" is reported either way. Status "ok",
    // active false and connected false give "ok · not connected".
    if (auto const* active = member("active"); active && active->is_boolean() && active->get<bool>())
        parts.push_back("active");
    if (auto const* connected = member("connected"); connected && connected->is_boolean())
        parts.push_back(connected->get<bool>() ? "connected" : "not connected");
    return parts.empty() ? "—" : joined(parts, separator);
}

} // namespace vantrel
