#pragma once

#include "core/ai/LLMProvider.h"

#include <optional>
#include <string>

namespace vantrel {

// What a keyring item holds: one provider's API key, or the cloud workspace's access token.
class SecretItem {
public:
    static SecretItem apiKey(LLMProvider provider) { return SecretItem(provider); }
    static SecretItem cloudToken() { return SecretItem(std::nullopt); }

    // The provider of an API key item; nothing for the cloud token.
    std::optional<LLMProvider> provider() const { return m_provider; }
    bool isCloudToken() const { return !m_provider; }

    // The item's account attribute: "api-key.<provider>" or "cloud-token".
    std::string account() const;

    bool operator==(SecretItem const&) const = default;

private:
    explicit SecretItem(std::optional<LLMProvider> provider)
        : m_provider(provider)
    {
    }

    std::optional<LLMProvider> m_provider;
};

} // namespace vantrel
