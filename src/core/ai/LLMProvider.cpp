/*
 * Translates providers to their texts through one table indexed by enum value, and raw values back
 * by a scan.
 */
#include "core/ai/LLMProvider.h"

namespace vantrel {

namespace {

struct ProviderNames {
    std::string_view raw;
    std::string_view keyVariable;
};

// In the order of allLLMProviders.
constexpr std::array<ProviderNames, 3> names = { {
    { "anthropic", "ANTHROPIC_API_KEY" },
    { "openai", "OPENAI_API_KEY" },
    { "gemini", "GEMINI_API_KEY" },
} };

ProviderNames const& namesOf(LLMProvider provider)
{
    // The index is unchecked: gemini is 2 and takes the third row, so a new enumerator needs its
    // row at the same position.
    return names[static_cast<size_t>(provider)];
}

} // namespace

std::string_view rawValue(LLMProvider provider)
{
    return namesOf(provider).raw;
}

std::string_view apiKeyVariable(LLMProvider provider)
{
    return namesOf(provider).keyVariable;
}

std::optional<LLMProvider> llmProviderFromRawValue(std::string_view raw)
{
    for (auto provider : allLLMProviders) {
        if (rawValue(provider) == raw)
            return provider;
    }
    return std::nullopt;
}

} // namespace vantrel
