#include "core/ai/LLMProvider.h"

namespace vantrel {

std::string_view rawValue(LLMProvider provider)
{
    switch (provider) {
    case LLMProvider::anthropic:
        return "anthropic";
    case LLMProvider::openai:
        return "openai";
    case LLMProvider::gemini:
        return "gemini";
    }
    return {};
}

std::optional<LLMProvider> llmProviderFromRawValue(std::string_view raw)
{
    for (auto provider : allLLMProviders) {
        if (rawValue(provider) == raw)
            return provider;
    }
    return std::nullopt;
}

std::string_view apiKeyVariable(LLMProvider provider)
{
    switch (provider) {
    case LLMProvider::anthropic:
        return "ANTHROPIC_API_KEY";
    case LLMProvider::openai:
        return "OPENAI_API_KEY";
    case LLMProvider::gemini:
        return "GEMINI_API_KEY";
    }
    return {};
}

} // namespace vantrel
