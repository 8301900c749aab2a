#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vantrel {

// The AI providers whose API keys the app keeps for the local engine. Hashable as an enum, so the
// settings can keep sets of them.
enum class LLMProvider { anthropic, openai, gemini };

inline constexpr std::array<LLMProvider, 3> allLLMProviders = {
    LLMProvider::anthropic,
    LLMProvider::openai,
    LLMProvider::gemini,
};

// "anthropic", "openai", "gemini".
std::string_view rawValue(LLMProvider provider);

// The provider with exactly this raw value (letter case counts), or nothing.
std::optional<LLMProvider> llmProviderFromRawValue(std::string_view raw);

// The engine's environment variable for the provider's key: ANTHROPIC_API_KEY, OPENAI_API_KEY,
// GEMINI_API_KEY.
std::string_view apiKeyVariable(LLMProvider provider);

} // namespace vantrel
