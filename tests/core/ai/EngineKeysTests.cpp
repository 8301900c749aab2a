/*
 * Checks which provider keys reach the engine's environment, given the keys in the keyring and the
 * llm.backend preference. The tests save keys through SecretStore and set the preference where it
 * matters, then either pass a prepared map to addStoredAPIKeys or take the finished environment
 * from engineEnvironment. Keyring and preferences outlast a single test, so the fixture removes
 * the provider keys before and after each one and resets the preference at the end.
 */
#include "core/ai/EngineKeys.h"
#include "core/ai/SecretStore.h"
#include "core/platform/Preferences.h"
#include "core/engine/EngineManager.h"
#include "core/runtime/Async.h"
#include "KeyringItems.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Environment = std::map<std::string, std::string>;

struct BackendCase {
    // Absent means that the preference is removed, not that it is stored as empty text.
    std::optional<std::string> backend;
    Environment expected;
};

class EngineKeysTest : public ::testing::Test {
protected:
    void SetUp() override { removeKeys(); }
    // The preference has to go too: a cli value left behind would take the keys away from the next
    // test.
    void TearDown() override
    {
        removeKeys();
        setBackend(std::nullopt);
    }
    // Relies on remove reporting success for a key that was never saved.
    static void removeKeys()
    {
        for (auto provider : allLLMProviders)
            EXPECT_EQ(SecretStore::remove(SecretItem::apiKey(provider)), std::nullopt);
    }
    static void setBackend(std::optional<std::string> const& backend)
    {
        if (backend)
            Preferences::shared().setString(PreferenceKey::llmBackend, *backend);
        else
            Preferences::shared().remove(PreferenceKey::llmBackend);
    }
    // Gives all three provider variables a value, so a test can see a stored key replace one and a
    // missing key erase one. The other two entries have to come through unchanged.
    static Environment inherited()
    {
        return {
            { "ANTHROPIC_API_KEY", "sk-inherited-anthropic" },
            { "OPENAI_API_KEY", "sk-inherited-openai" },
            { "GEMINI_API_KEY", "sk-inherited-gemini" },
            { "HOME", "/home/someone" },
            { "VANTREL_STUDIO_PORT", "41787" },
        };
    }
};

// The environment is taken by value, since the caller's temporary may be gone by the time the work
// runs. The optional is a reference and must outlive the task.
Task<> buildOnBackground(Environment environment, std::optional<Environment>& built)
{
    // The work is named before the await: GCC 12 destroys a capturing lambda twice when it is a
    // temporary inside a co_await expression.
    auto work = [environment]() mutable {
        addStoredAPIKeys(environment);
        return environment;
    };
    // Assigned only when the background work is done, so has_value is the signal that the waiting
    // test looks for.
    built = co_await onBackground(std::move(work));
}

} // namespace

TEST_F(EngineKeysTest, StoredKeysReachTheEngineUnlessTheBackendIsCLI)
{
    ASSERT_EQ(SecretStore::save("sk-stored-anthropic", SecretItem::apiKey(LLMProvider::anthropic)), std::nullopt);
    ASSERT_EQ(SecretStore::save("sk-stored-gemini", SecretItem::apiKey(LLMProvider::gemini)), std::nullopt);
    ASSERT_EQ(SecretStore::save("sk-cloud", SecretItem::cloudToken()), std::nullopt);

    // OpenAI has an inherited value but no stored key, so its variable is missing here: inherited
    // keys are never a fallback.
    Environment withStoredKeys = {
        { "ANTHROPIC_API_KEY", "sk-stored-anthropic" },
        { "GEMINI_API_KEY", "sk-stored-gemini" },
        { "HOME", "/home/someone" },
        { "VANTREL_STUDIO_PORT", "41787" },
    };
    Environment withoutKeys = {
        { "HOME", "/home/someone" },
        { "VANTREL_STUDIO_PORT", "41787" },
    };
    // The comparison with cli is exact. "CLI" and " cli" behave like an absent preference, and the
    // stored keys still go in.
    std::vector<BackendCase> cases = {
        { std::nullopt, withStoredKeys },
        { "auto", withStoredKeys },
        { "api", withStoredKeys },
        { "cli", withoutKeys },
        { "CLI", withStoredKeys },
        { " cli", withStoredKeys },
    };
    for (auto const& testCase : cases) {
        setBackend(testCase.backend);
        // A fresh map for each case, because addStoredAPIKeys edits it in place and the changes
        // would carry over.
        auto environment = inherited();
        addStoredAPIKeys(environment);
        EXPECT_EQ(environment, testCase.expected) << "llm.backend " << testCase.backend.value_or("(absent)");
    }
    // The cloud token is never an engine variable.
    EXPECT_EQ(SecretStore::remove(SecretItem::cloudToken()), std::nullopt);
}

// An empty stored key counts as no key: the variable isn't set to an empty string, and the
// inherited value doesn't come back.
TEST_F(EngineKeysTest, AnEmptyOrMissingKeyLeavesItsVariableUnset)
{
    ASSERT_EQ(SecretStore::save("", SecretItem::apiKey(LLMProvider::openai)), std::nullopt);
    auto environment = inherited();
    addStoredAPIKeys(environment);
    EXPECT_EQ(environment, (Environment { { "HOME", "/home/someone" }, { "VANTREL_STUDIO_PORT", "41787" } }));
}

// Shows that the keyring and the preference can both be read from a background task, with the same
// result as on the main thread.
TEST_F(EngineKeysTest, RunsOnTheBackgroundTaskThatBuildsTheEnvironment)
{
    ASSERT_EQ(SecretStore::save("sk-stored-openai", SecretItem::apiKey(LLMProvider::openai)), std::nullopt);
    Preferences::shared().setString(PreferenceKey::llmBackend, "api");
    std::optional<Environment> built;
    auto task = buildOnBackground(inherited(), built);
    ASSERT_TRUE(runMainLoopUntil([&] { return built.has_value(); }));
    EXPECT_EQ(built->at("OPENAI_API_KEY"), "sk-stored-openai");
    EXPECT_FALSE(built->contains("ANTHROPIC_API_KEY"));
    EXPECT_FALSE(built->contains("GEMINI_API_KEY"));
}

TEST_F(EngineKeysTest, TheEngineEnvironmentGetsStoredKeysOnlyAndNeverWithTheCLIBackend)
{
    ASSERT_EQ(SecretStore::save("sk-stored-anthropic", SecretItem::apiKey(LLMProvider::anthropic)), std::nullopt);
    ASSERT_EQ(SecretStore::save("sk-stored-openai", SecretItem::apiKey(LLMProvider::openai)), std::nullopt);
    // The three providers cover three situations: anthropic is stored and inherited, so the stored
    // value wins; openai is only stored, so it is added; gemini is only inherited, so it is
    // dropped.
    ScopedEnvironment anthropic("ANTHROPIC_API_KEY", "sk-inherited-anthropic");
    ScopedEnvironment gemini("GEMINI_API_KEY", "sk-inherited-gemini");

    Environment stored = { { "ANTHROPIC_API_KEY", "sk-stored-anthropic" }, { "OPENAI_API_KEY", "sk-stored-openai" } };
    std::vector<BackendCase> cases = {
        { std::nullopt, stored },
        { "auto", stored },
        { "api", stored },
        { "cli", {} },
    };
    for (auto const& testCase : cases) {
        setBackend(testCase.backend);
        auto environment = engine::engineEnvironment(43210, "the-token");
        // The environment has other entries too, such as the token, so only the provider variables
        // are compared. A variable that is present but empty is still copied and would fail the
        // check.
        Environment keys;
        for (auto provider : allLLMProviders) {
            std::string variable(apiKeyVariable(provider));
            if (environment.contains(variable))
                keys[variable] = environment[variable];
        }
        EXPECT_EQ(keys, testCase.expected) << "llm.backend " << testCase.backend.value_or("(absent)");
        // The token has to be there with any backend. If it were missing, the index operator would
        // give an empty string and the check would fail.
        EXPECT_EQ(environment["VANTREL_STUDIO_TOKEN"], "the-token");
    }
}

// A key saved before keys had a limit would make the engine's start fail ("Argument list too long")
// without naming it; it is left out of the environment instead, and the others still go in.
TEST_F(EngineKeysTest, AStoredKeyPastTheLimitIsLeftOut)
{
    setBackend(std::nullopt);
    // Written past SecretStore::save, which refuses anything over 16384 characters and so couldn't
    // create this item.
    storeRawSecret("api-key.anthropic", std::string(200000, 'k'));
    ASSERT_EQ(SecretStore::save("sk-openai", SecretItem::apiKey(LLMProvider::openai)), std::nullopt);
    Environment environment = { { "HOME", "/home/someone" } };
    addStoredAPIKeys(environment);
    EXPECT_EQ(environment, (Environment { { "HOME", "/home/someone" }, { "OPENAI_API_KEY", "sk-openai" } }));
}
