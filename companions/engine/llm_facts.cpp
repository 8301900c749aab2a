/*
 * Works out which AI backend the environment selects and renders that decision as JSON.
 * readLlmFacts looks up the tools' paths and the providers' keys, takes the cli, api or automatic
 * branch, and records the outcome with a sentence explaining it; healthAnswer and providersAnswer
 * then only format those facts. The tables of tools and providers feed both the choice and the
 * wording, and their order is the order of preference. No program is run and no key is tried, so
 * "usable" means present, not proven to work.
 */
#include "llm_facts.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

// `maker` must equal the `id` of an ApiProvider: that match is how a tool's state reaches its
// provider's entry in the list.
struct CliTool {
    const char* id;
    const char* name;
    const char* pathVariable;
    const char* maker;
};

constexpr CliTool cliTools[] = {
    { "claude", "Claude Code", "VANTREL_CLAUDE_CLI_PATH", "anthropic" },
    { "codex", "Codex", "VANTREL_CODEX_CLI_PATH", "openai" },
    { "gemini", "Gemini CLI", "VANTREL_GEMINI_CLI_PATH", "gemini" },
};

struct ApiProvider {
    const char* id;
    const char* name;
    const char* keyVariable;
};

constexpr ApiProvider apiProviders[] = {
    { "anthropic", "Anthropic", "ANTHROPIC_API_KEY" },
    { "openai", "OpenAI", "OPENAI_API_KEY" },
    { "gemini", "Google Gemini", "GEMINI_API_KEY" },
};

// A clause without a full stop, because the reasons below embed it in the middle or at the end of
// a sentence.
constexpr const char* noCliGiven = "VANTREL_CLAUDE_CLI_PATH, VANTREL_CODEX_CLI_PATH and VANTREL_GEMINI_CLI_PATH "
                                   "name no executable program";

// A tool counts as given only when its path names a program that could really be run.
bool isExecutableFile(const std::string& path)
{
    struct stat info { };
    // Folders usually carry the execute bit too, so the regular-file test is needed beside
    // access(). stat() follows links, so a link to a program passes.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A `path` with `found` false means the variable is set but names nothing that can be run; the
// reason text tells this apart from an unset variable.
struct CliState {
    const CliTool* tool;
    std::optional<std::string> path;
    bool found = false;
};

std::string inQuotes(const std::string& text)
{
    return "\"" + text + "\"";
}

// Reads `path` without a check, so it may be called only for a tool that was found, which implies
// a path.
std::string described(const CliState& cli)
{
    return std::string(cli.tool->name) + " (" + *cli.path + ")";
}

// The active id and the provider differ for a CLI: the tool "claude" is recorded with the provider
// "anthropic". With a key, both hold the provider's id.
void useCli(LlmFacts& facts, const CliState& cli)
{
    facts.active = cli.tool->id;
    facts.kind = "cli";
    facts.provider = cli.tool->maker;
}

void useKey(LlmFacts& facts, const ApiProvider& provider)
{
    facts.active = provider.id;
    facts.kind = "api";
    facts.provider = provider.id;
}

}

// When nothing usable is found, `active`, `kind` and `provider` stay empty and only `reason` says
// why; that is an ordinary result, not an error.
LlmFacts readLlmFacts(const EnvironmentLookup& environment)
{
    LlmFacts facts;

    std::vector<CliState> clis;
    for (const auto& tool : cliTools) {
        CliState state { &tool, environment(tool.pathVariable) };
        state.found = state.path && isExecutableFile(*state.path);
        clis.push_back(state);
    }
    // Points into `clis`, which must not grow from here on, since a reallocation would leave this
    // pointer and `chosen` dangling.
    const CliState* firstCli = nullptr;
    for (const auto& cli : clis) {
        if (cli.found) {
            firstCli = &cli;
            break;
        }
    }
    auto keySet = [&](const ApiProvider& provider) { return environment(provider.keyVariable).has_value(); };

    auto backendSetting = environment("VANTREL_LLM_BACKEND");
    // The match is exact, so "CLI" in capitals becomes "auto" and earns the notice below, while a
    // plain "auto" or an unset variable earns none.
    facts.backend = backendSetting && (*backendSetting == "cli" || *backendSetting == "api") ? *backendSetting : "auto";
    std::string prefix;
    if (backendSetting && *backendSetting != facts.backend)
        prefix = "VANTREL_LLM_BACKEND " + inQuotes(*backendSetting) + " is not auto, cli or api, so the automatic choice applies. ";

    if (facts.backend == "cli") {
        auto wanted = environment("VANTREL_LLM_CLI");
        const CliState* chosen = nullptr;
        // An unknown name leaves `chosen` null and falls back to the first tool found. A known
        // name that cannot be run does not fall back: the request is kept and nothing becomes
        // active.
        for (const auto& cli : clis) {
            if (wanted && *wanted == cli.tool->id)
                chosen = &cli;
        }
        if (chosen && chosen->found) {
            useCli(facts, *chosen);
            facts.reason = "Always a CLI login: " + described(*chosen) + ", as VANTREL_LLM_CLI asks.";
        } else if (chosen) {
            facts.reason = std::string("Always a CLI login: VANTREL_LLM_CLI asks for ") + chosen->tool->name + ", but "
                + chosen->tool->pathVariable + (chosen->path ? " names no executable program." : " is not set.");
        } else {
            // Overwriting `prefix` loses nothing: the backend setting was exactly "cli" to get
            // here, so no notice was stored.
            if (wanted)
                prefix = "VANTREL_LLM_CLI " + inQuotes(*wanted) + " is not claude, codex or gemini, so the first tool given is used. ";
            if (firstCli) {
                useCli(facts, *firstCli);
                facts.reason = "Always a CLI login: " + described(*firstCli) + " is the first AI command-line tool given.";
            } else {
                facts.reason = std::string("Always a CLI login, but no AI command-line tool is given: ") + noCliGiven + ".";
            }
        }
    } else if (facts.backend == "api") {
        // Unlike an unknown tool name above, an unknown provider name has no fallback and leaves
        // nothing active.
        std::string wanted = environment("VANTREL_LLM_PROVIDER").value_or("anthropic");
        const ApiProvider* chosen = nullptr;
        for (const auto& provider : apiProviders) {
            if (wanted == provider.id)
                chosen = &provider;
        }
        if (!chosen) {
            facts.reason = "Always an API key, but VANTREL_LLM_PROVIDER " + inQuotes(wanted) + " is not anthropic, openai or gemini.";
        } else if (keySet(*chosen)) {
            useKey(facts, *chosen);
            facts.reason = std::string("Always an API key: the ") + chosen->name + " key (" + chosen->keyVariable + ") is set.";
        } else {
            facts.reason = std::string("Always an API key: ") + chosen->name + " is chosen, but " + chosen->keyVariable + " is not set.";
        }
    } else if (firstCli) {
        useCli(facts, *firstCli);
        facts.reason = "Automatic choice: " + described(*firstCli)
            + " is the first AI command-line tool given, and a CLI login comes before an API key.";
    } else {
        // A provider named by the starter goes first; otherwise the fixed order decides.
        auto preferred = environment("VANTREL_LLM_PROVIDER");
        const ApiProvider* chosen = nullptr;
        for (const auto& provider : apiProviders) {
            // The first provider with a key is taken provisionally, and only the preferred one may
            // displace it. With keys for openai and gemini and a preference for gemini, openai is
            // chosen first and then replaced; a preference whose key is missing changes nothing.
            if (keySet(provider) && ((preferred && *preferred == provider.id) || !chosen))
                chosen = &provider;
        }
        if (chosen) {
            useKey(facts, *chosen);
            facts.reason = std::string("Automatic choice: no AI command-line tool is given, so the ") + chosen->name + " API key ("
                + chosen->keyVariable + ") is used.";
        } else {
            facts.reason = std::string("Automatic choice found nothing usable: ") + noCliGiven
                + ", and none of ANTHROPIC_API_KEY, OPENAI_API_KEY and GEMINI_API_KEY is set.";
        }
    }
    facts.reason = prefix + facts.reason;

    // The list covers each provider whatever was chosen, so several entries can be usable while at
    // most one is the active provider.
    for (const auto& api : apiProviders) {
        LlmFacts::Provider provider;
        provider.id = api.id;
        provider.name = api.name;
        provider.keyVariable = api.keyVariable;
        provider.keySet = keySet(api);
        for (const auto& cli : clis) {
            if (provider.id == cli.tool->maker) {
                provider.cliName = cli.tool->name;
                provider.cliFound = cli.found;
            }
        }
        // Usability follows the backend: under "cli" a key alone does not count, under "api" a
        // found tool does not, and under "auto" either is enough.
        provider.usable = facts.backend == "cli" ? provider.cliFound
            : facts.backend == "api"             ? provider.keySet
                                                 : provider.cliFound || provider.keySet;
        facts.providers.push_back(provider);
    }
    return facts;
}

namespace {

// Keeps the key in the answer with a JSON null, so a reader need not tell a missing key from an
// empty choice.
nlohmann::ordered_json optionalString(const std::optional<std::string>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Environment values are not guaranteed to be UTF-8; a stray byte must not cost the whole answer.
std::string text(const nlohmann::ordered_json& value)
{
    // By default dump() throws on invalid UTF-8; `replace` puts U+FFFD in its place. The -1 keeps
    // the text on one line.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}

// The status is "ok" even when no AI is usable; that condition shows in the nulls and the reason
// under "llm".
std::string healthAnswer(const LlmFacts& facts, const std::string& version)
{
    nlohmann::ordered_json llm;
    llm["backend"] = facts.backend;
    llm["active"] = optionalString(facts.active);
    llm["kind"] = optionalString(facts.kind);
    llm["provider"] = optionalString(facts.provider);
    llm["reason"] = facts.reason;

    nlohmann::ordered_json answer;
    answer["status"] = "ok";
    answer["storage_mode"] = "local";
    answer["version"] = version;
    answer["llm"] = std::move(llm);
    return text(answer);
}

std::string providersAnswer(const LlmFacts& facts)
{
    auto list = nlohmann::ordered_json::array();
    for (const auto& provider : facts.providers) {
        // The parts describe what is present, regardless of the backend: a found tool plus a key
        // reads "Claude Code found, API key set".
        std::string status;
        if (provider.cliFound)
            status = provider.cliName + " found";
        if (provider.keySet)
            status += (status.empty() ? "" : ", ") + std::string("API key set");
        if (status.empty())
            status = "not set up";
        // Each inner pair starts with a string, so the JSON library builds an object from the
        // braces. An empty `facts.provider` equals no id, which makes "active" false throughout
        // when nothing was chosen.
        list.push_back({
            { "name", provider.name },
            { "id", provider.id },
            { "status", status },
            { "active", facts.provider == provider.id },
            { "connected", provider.usable },
        });
    }
    return text(list);
}

}
