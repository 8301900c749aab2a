#include "core/ai/SecretStore.h"
#include "core/platform/Preferences.h"
#include "support/KeyringBus.h"
#include "support/TestEnvironment.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

struct Run {
    int status = -1;
    std::string output;
    std::string errors;
};

// The staged app binary, run as a child with this test's environment.
Run runApp(std::vector<std::string> const& arguments)
{
    std::vector<std::string> strings = { std::string(VANTREL_STAGE_DIR) + "/bin/vantrel-studio" };
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : strings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    gchar* output = nullptr;
    gchar* errors = nullptr;
    gint status = 0;
    Run run;
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &output, &errors, &status, &error)) {
        ADD_FAILURE() << "the app did not run: " << error->message;
        return run;
    }
    run.output = output ? output : "";
    run.errors = errors ? errors : "";
    g_free(output);
    g_free(errors);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A computer as a support request would find it: fake AI tools on the login shell's search path, a
// development web build, an engine program named by the environment, a preference or two. The
// display is gone: the report needs none.
class DoctorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tools = makeTemporaryDirectory("tools");
        writeScript(m_tools / "claude",
            "case \"$1\" in --version) echo '2.1.4 (Claude Code)';; auth) echo '{\"loggedIn\":true,\"authMethod\":\"claude.ai\",\"subscriptionType\":\"pro\"}';; esac");
        writeScript(m_tools / "gemini", "[ \"$1\" = --version ] && echo 0.9.0");
        writeFile(std::filesystem::path(std::getenv("HOME")) / ".gemini" / "oauth_creds.json", "{}");
        auto shell = makeTemporaryDirectory("shell") / "login-shell";
        writeScript(shell, "printf '__VTPATH__%s__VTEND__' '" + m_tools.string() + ":/usr/bin:/bin'");
        m_web = makeTemporaryDirectory("dist");
        writeFile(m_web / "index.html", "<!doctype html>");
        m_engine = makeTemporaryDirectory("engine") / "vantrel-studio-api";
        writeScript(m_engine, "exit 0");

        set("SHELL", shell.string());
        set("VANTREL_WEB_DIR", m_web.string());
        set("VANTREL_STUDIO_API_PATH", m_engine.string());
        m_environment.push_back(std::make_unique<ScopedEnvironment>("DISPLAY", nullptr));
        m_environment.push_back(std::make_unique<ScopedEnvironment>("WAYLAND_DISPLAY", nullptr));
        Preferences::shared().setString(PreferenceKey::engineBinaryPath, "/missing/engine");
        Preferences::shared().setString(PreferenceKey::llmBackend, "api");
    }

    void set(char const* name, std::string const& value)
    {
        m_environment.push_back(std::make_unique<ScopedEnvironment>(name, value.c_str()));
    }

    std::filesystem::path m_tools;
    std::filesystem::path m_web;
    std::filesystem::path m_engine;
    std::vector<std::unique_ptr<ScopedEnvironment>> m_environment;
};

constexpr char const* storedKey = "sk-ant-doctor-must-never-print-this";

} // namespace

TEST_F(DoctorTest, JSONReportNamesEverythingAndNoSecret)
{
    KeyringBus bus;
    bus.startKeyring();
    bus.useInThisProcess();
    ASSERT_EQ(SecretStore::save(storedKey, SecretItem::apiKey(LLMProvider::anthropic)), std::nullopt);

    auto run = runApp({ "--doctor", "--json" });
    ASSERT_EQ(run.status, 0) << run.errors;
    auto report = json::parse(run.output, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.output;
    for (char const* field : { "dataDirectory", "logFile", "resourcesDirectory", "webRoot", "engineCandidates", "launch",
             "loginShellPATH", "toolPATH", "clis", "keyring", "updates", "preferences" })
        EXPECT_TRUE(report.contains(field)) << field;
    EXPECT_EQ(run.output.find(storedKey), std::string::npos);
    EXPECT_EQ(run.errors.find(storedKey), std::string::npos);

    auto dataDirectory = std::filesystem::path(std::getenv("VANTREL_HOME"));
    EXPECT_EQ(report["dataDirectory"], dataDirectory.string());
    EXPECT_EQ(report["logFile"], (dataDirectory / "logs" / "vantrel-studio-api.log").string());
    EXPECT_EQ(std::filesystem::weakly_canonical(report["resourcesDirectory"].get<std::string>()),
        std::filesystem::weakly_canonical(std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio"));
    EXPECT_EQ(report["webRoot"], m_web.string());

    ASSERT_GE(report["engineCandidates"].size(), 3u);
    EXPECT_EQ(report["engineCandidates"][0], (json { { "path", "/missing/engine" }, { "executable", false } }));
    EXPECT_EQ(report["engineCandidates"][1], (json { { "path", m_engine.string() }, { "executable", true } }));
    EXPECT_EQ(report["launch"], (json { { "kind", "binary" }, { "value", m_engine.string() }, { "tried", { m_engine.string() } } }));

    EXPECT_EQ(report["loginShellPATH"], m_tools.string() + ":/usr/bin:/bin");
    EXPECT_TRUE(report["toolPATH"].get<std::string>().starts_with(m_tools.string() + ":/usr/bin:/bin:"));

    EXPECT_EQ(report["clis"], (json {
                                  { { "id", "claude" }, { "path", (m_tools / "claude").string() }, { "version", "2.1.4 (Claude Code)" },
                                      { "loggedIn", true }, { "loginDetail", "Claude account (pro)" } },
                                  { { "id", "codex" }, { "path", nullptr }, { "version", nullptr }, { "loggedIn", nullptr },
                                      { "loginDetail", nullptr } },
                                  { { "id", "gemini" }, { "path", (m_tools / "gemini").string() }, { "version", "0.9.0" },
                                      { "loggedIn", true }, { "loginDetail", "Google account" } },
                              }));

    EXPECT_EQ(report["keyring"]["serviceAnswers"], true);
    EXPECT_EQ(report["keyring"]["defaultCollectionUnlocked"], true);
    EXPECT_EQ(report["keyring"]["items"], (json { { "api-key.anthropic", true }, { "api-key.openai", false },
                                              { "api-key.gemini", false }, { "cloud-token", false } }));

    ASSERT_TRUE(report["updates"]["configured"].is_boolean());
    EXPECT_EQ(report["updates"]["reason"].is_string(), !report["updates"]["configured"].get<bool>());

    ASSERT_EQ(report["preferences"].size(), Preferences::masterList.size());
    for (auto key : Preferences::masterList)
        EXPECT_TRUE(report["preferences"].contains(std::string(key))) << key;
    EXPECT_EQ(report["preferences"]["llm.backend"], "api");
    EXPECT_EQ(report["preferences"]["engine.binaryPath"], "/missing/engine");
    EXPECT_EQ(report["preferences"]["web.zoom"], nullptr);
}

TEST_F(DoctorTest, ReportsWithoutAKeyringAndAsText)
{
    KeyringBus bus;
    bus.useInThisProcess();

    auto json = runApp({ "--doctor", "--json" });
    ASSERT_EQ(json.status, 0) << json.errors;
    auto report = json::parse(json.output, nullptr, false);
    ASSERT_TRUE(report.is_object()) << json.output;
    EXPECT_EQ(report["keyring"]["serviceAnswers"], false);
    EXPECT_TRUE(report["keyring"]["problem"].is_string());
    EXPECT_EQ(report["keyring"]["items"]["cloud-token"], false);

    auto text = runApp({ "--doctor" });
    ASSERT_EQ(text.status, 0) << text.errors;
    for (std::string const& line : std::vector<std::string> { "webRoot: " + m_web.string(), "launch:", "  kind: binary", "  - id: claude",
             "    version: 2.1.4 (Claude Code)", "  serviceAnswers: false", "    cloud-token: false", "  llm.backend: api",
             "  web.zoom: (none)" })
        EXPECT_NE(text.output.find(line + "\n"), std::string::npos) << line << "\n" << text.output;

    auto wrong = runApp({ "--doctor", "--yaml" });
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.output, "");
    EXPECT_NE(wrong.errors.find("--yaml"), std::string::npos);
}
