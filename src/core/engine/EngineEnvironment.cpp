/*
 * Builds the engine's variables in layers over a copy of the app's own environment: inherited
 * choices are erased, fixed connection values set, then the backend preference, stored keys and
 * tool paths added. Later layers overwrite earlier ones, so the order of the steps decides which
 * value the engine sees.
 */
#include "core/engine/EngineEnvironment.h"

#include "core/ai/CLITool.h"
#include "core/ai/EngineKeys.h"
#include "core/engine/LaunchPlan.h"
#include "core/platform/Preferences.h"
#include "core/platform/Shell.h"

#include <cctype>

namespace vantrel::engine {

Environment engineEnvironment(int port, std::string const& token)
{
    Environment environment = currentEnvironment();

    // Several of these are set again only under a condition further down. Without the erase, a
    // value from the app's own environment would show through whenever that condition fails.
    for (char const* inherited : { "VANTREL_LLM_BACKEND", "VANTREL_LLM_CLI", "VANTREL_LLM_PROVIDER", "VANTREL_STUDIO_API_PATH",
             "VANTREL_SNAPSHOT", "VANTREL_WEB_DIR", "VANTREL_CLAUDE_CLI_PATH", "VANTREL_CODEX_CLI_PATH", "VANTREL_GEMINI_CLI_PATH" })
        environment.erase(inherited);

    environment["VANTREL_STUDIO_HOST"] = loopbackHost;
    environment["VANTREL_STUDIO_PORT"] = std::to_string(port);
    environment["VANTREL_STUDIO_TOKEN"] = token;
    environment["VANTREL_MODE"] = "local";
    environment["VANTREL_STORAGE_MODE"] = "local";
    environment["VANTREL_HOME"] = dataDirectory().string();
    environment["VANTREL_STUDIO_ALLOWED_ORIGINS"] = "vantrel-app://app";
    environment["VANTREL_STUDIO_SHELL"] = "mac";
    environment["PYTHONUNBUFFERED"] = "1";

    auto backend = Preferences::shared().string(PreferenceKey::llmBackend).value_or("auto");
    if (backend == "cli") {
        environment["VANTREL_LLM_BACKEND"] = "cli";
        auto cli = Preferences::shared().string(PreferenceKey::llmCli);
        // An unset preference compares unequal to all three names, so the optional is dereferenced
        // only when it holds a value.
        if (cli == "claude" || cli == "codex" || cli == "gemini")
            environment["VANTREL_LLM_CLI"] = *cli;
    } else if (backend == "api") {
        environment["VANTREL_LLM_BACKEND"] = "api";
        environment["VANTREL_LLM_PROVIDER"] = Preferences::shared().string(PreferenceKey::llmProvider).value_or("anthropic");
    }

    // A key in the app's own environment never reaches the engine; only the stored ones do, and
    // none with the "cli" backend.
    addStoredAPIKeys(environment);

    auto path = Shell::toolPATH();
    environment["PATH"] = path;
    // A tool that is not found gets no variable. An id of "claude" would give
    // VANTREL_CLAUDE_CLI_PATH; the cast to unsigned char is there because toupper is undefined for
    // negative values.
    for (auto id : CLITool::knownIDs) {
        std::string tool(id);
        if (auto found = Shell::which(tool, path)) {
            std::string upper = tool;
            for (auto& character : upper)
                character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
            environment["VANTREL_" + upper + "_CLI_PATH"] = *found;
        }
    }
    return environment;
}

} // namespace vantrel::engine
