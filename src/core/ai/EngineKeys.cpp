#include "core/ai/EngineKeys.h"

#include "core/ai/SecretStore.h"
#include "core/platform/Preferences.h"
#include "core/runtime/Log.h"

namespace vantrel {

void addStoredAPIKeys(std::map<std::string, std::string>& environment)
{
    for (auto provider : allLLMProviders)
        environment.erase(std::string(apiKeyVariable(provider)));

    auto backend = Preferences::shared().string(PreferenceKey::llmBackend).value_or("auto");
    if (backend == "cli")
        return;
    for (auto provider : allLLMProviders) {
        auto item = SecretItem::apiKey(provider);
        if (!SecretStore::exists(item))
            continue;
        auto key = SecretStore::read(item);
        if (!key)
            continue;
        // Kept before keys had a limit: as an environment entry it would stop the engine from
        // starting at all, with a reason that names no key.
        if (SecretStore::lengthRefusal(*key, item)) {
            log::warning("The stored " + std::string(apiKeyVariable(provider))
                + " is too long for the engine's environment and is left out; save the key again in the AI settings");
            continue;
        }
        environment[std::string(apiKeyVariable(provider))] = std::move(*key);
    }
}

} // namespace vantrel
