/*
 * Replaces the provider keys in an environment map with those from the keyring; clearing comes
 * first, so an early return leaves no inherited key behind.
 */
#include "core/ai/EngineKeys.h"

#include "core/ai/SecretStore.h"
#include "core/app/Preferences.h"

namespace vantrel {

void addStoredAPIKeys(std::map<std::string, std::string>& environment)
{
    for (auto provider : allLLMProviders)
        environment.erase(std::string(apiKeyVariable(provider)));

    // An unset preference counts as "auto", which lets stored keys through.
    auto backend = Preferences::shared().string(PreferenceKey::llmBackend).value_or("auto");
    if (backend == "cli")
        return;
    for (auto provider : allLLMProviders) {
        auto item = SecretItem::apiKey(provider);
        if (!SecretStore::exists(item))
            continue;
        if (auto key = SecretStore::read(item))
            environment[std::string(apiKeyVariable(provider))] = std::move(*key);
    }
}

} // namespace vantrel
