#pragma once

#include "core/platform/AppMode.h"
#include "core/engine/EngineManager.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantrel {

class AppModel;

// What fills the main window, decided from the web root, the model and the engine's state.
struct MissingWebAppContent {
    bool operator==(MissingWebAppContent const&) const = default;
};

struct OnboardingContent {
    bool operator==(OnboardingContent const&) const = default;
};

// The web app, in either mode. A new identity means a new web view.
struct WebAppContent {
    std::filesystem::path webRoot;
    std::string identity;
    bool operator==(WebAppContent const&) const = default;
};

struct EngineStartingContent {
    std::string message;
    bool operator==(EngineStartingContent const&) const = default;
};

struct EngineProblemContent {
    std::string title;
    std::string message;
    std::vector<std::string> tried;
    std::optional<std::string> logTail;
    std::string retryTitle;
    bool operator==(EngineProblemContent const&) const = default;
};

using RootContent = std::variant<MissingWebAppContent, OnboardingContent, WebAppContent, EngineStartingContent,
    EngineProblemContent>;

// The web app folder, when there is one, comes first: without it nothing else can be shown.
RootContent decideRootContent(std::optional<std::filesystem::path> const& webRoot, bool onboarded, AppMode mode,
    EngineManager::State const& engineState, std::string const& webIdentity);
RootContent decideRootContent(std::optional<std::filesystem::path> const& webRoot, AppModel const& model);

} // namespace vantrel
