/*
 * Picks what the main window shows by testing conditions in a fixed order: web root, onboarding,
 * mode, then engine state. The first one that settles the matter wins, so in cloud mode the
 * engine's state is not looked at. The AppModel overload reads the current values and passes them
 * to the other overload, which depends on its arguments alone.
 */
#include "core/app/RootContent.h"

#include "core/app/AppModel.h"

namespace vantrel {

namespace {

// Visitor that maps an engine state to a screen. A new state that fits none of these overloads
// stops the build at std::visit.
struct EngineContent {
    // A reference to the caller's local. It outlives the visit, and the ready case copies it into
    // the result.
    WebAppContent const& webApp;

    RootContent operator()(EngineManager::Starting const& starting) const { return EngineStartingContent { starting.message }; }
    RootContent operator()(EngineManager::Ready const&) const { return webApp; }
    RootContent operator()(EngineManager::Failed const& failed) const
    {
        // The supervisor always carries some log text; an empty one means there is nothing to show.
        std::optional<std::string> logTail;
        if (!failed.logTail.empty())
            logTail = failed.logTail;
        return EngineProblemContent { "The local engine isn't available", failed.message, failed.tried, logTail, "Retry" };
    }
    RootContent operator()(EngineManager::Stopped const&) const
    {
        return EngineProblemContent { "The local engine is stopped",
            "Start it to use Vantrel Studio on this computer, or switch to Cloud.", {}, std::nullopt, "Start engine" };
    }
};

} // namespace

RootContent decideRootContent(std::optional<std::filesystem::path> const& webRoot, bool onboarded, AppMode mode,
    EngineManager::State const& engineState, std::string const& webIdentity)
{
    if (!webRoot)
        return MissingWebAppContent {};
    if (!onboarded)
        return OnboardingContent {};
    WebAppContent webApp { *webRoot, webIdentity };
    if (mode == AppMode::cloud)
        return webApp;
    return std::visit(EngineContent { webApp }, engineState);
}

RootContent decideRootContent(std::optional<std::filesystem::path> const& webRoot, AppModel const& model)
{
    return decideRootContent(webRoot, model.onboarded.get(), model.mode.get(), model.engine.state.get(), model.webIdentity());
}

} // namespace vantrel
