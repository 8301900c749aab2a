#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// Which AI the engine would answer with, worked out from what its starter gave it: the backend
// choice, the paths of the AI command-line tools and which API-key variables are set. Key values
// are never kept here, only whether they are present.
struct LlmFacts {
    struct Provider {
        std::string id;
        std::string name;
        std::string keyVariable;
        bool keySet = false;
        std::string cliName;
        bool cliFound = false;
        bool usable = false;
    };

    std::string backend;
    std::optional<std::string> active;
    std::optional<std::string> kind;
    std::optional<std::string> provider;
    std::string reason;
    std::vector<Provider> providers;
};

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

LlmFacts readLlmFacts(const EnvironmentLookup& environment);

// The engine's health answer and its provider list, as JSON text.
std::string healthAnswer(const LlmFacts& facts, const std::string& version);
std::string providersAnswer(const LlmFacts& facts);

}
