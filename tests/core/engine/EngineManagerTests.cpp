#include "EngineTestSupport.h"

#include "core/engine/EngineManager.h"
#include "core/runtime/Files.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::testing;

namespace {

mode_t modeOf(std::filesystem::path const& path)
{
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

bool isHexToken(std::string const& token)
{
    return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

TEST(EngineSupervisor, LaunchesItsOwnEngineAndStopsIt)
{
    ScopedEnvironment program("VANTREL_STUDIO_API_PATH", fakeEngine().c_str());
    EngineManager manager;
    std::vector<std::string> messages;
    auto token = manager.state.observe([&](EngineManager::State const& state) {
        if (auto const* starting = std::get_if<EngineManager::Starting>(&state))
            messages.push_back(starting->message);
    });

    runStart(manager);

    auto const* info = manager.readyInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(messages, (std::vector<std::string> { "Looking for a running Vantrel engine…", "Starting the local engine…" }));
    EXPECT_NE(info->port, EngineManager::preferredPort) << "the tests hold the preferred port";
    EXPECT_TRUE(isHexToken(info->token));
    ASSERT_TRUE(info->pid);
    EXPECT_TRUE(processIsRunning(static_cast<pid_t>(*info->pid)));
    EXPECT_EQ(info->version, "9.9.9");
    EXPECT_EQ(info->storageMode, "local");
    EXPECT_FALSE(info->startedBy);
    EXPECT_EQ(manager.healthy.get(), true);
    EXPECT_TRUE(manager.ownsProcess.get());
    EXPECT_EQ(manager.launched.get(), (EngineManager::Launch { EngineManager::Launch::Kind::binary, fakeEngine().string() }));
    ASSERT_TRUE(manager.lastHealth.get());
    EXPECT_EQ(manager.lastHealth.get()->llmActive, "claude");

    EXPECT_EQ(EngineManager::readRecord(), *info);
    EXPECT_EQ(modeOf(EngineManager::recordFile()), 0600u);
    EXPECT_EQ(modeOf(EngineManager::launchFile()), 0600u);
    EXPECT_EQ(modeOf(EngineManager::dataDirectory()), 0700u);
    EXPECT_EQ(modeOf(EngineManager::logFileURL()), 0600u);
    EXPECT_EQ(readFile(EngineManager::launchFile()).find(info->token), std::string::npos);
    EXPECT_EQ(readFile(EngineManager::logFileURL()).find(info->token), std::string::npos);

    auto pid = static_cast<pid_t>(*info->pid);
    manager.stop();
    EXPECT_EQ(manager.state.get(), EngineManager::State { EngineManager::Stopped {} });
    EXPECT_FALSE(manager.healthy.get());
    EXPECT_FALSE(manager.ownsProcess.get());
    EXPECT_FALSE(std::filesystem::exists(EngineManager::recordFile()));
    EXPECT_TRUE(runMainLoopUntil([&] { return !processIsRunning(pid) && zombieChildren().empty(); }));
}

TEST(EngineSupervisor, AdoptsAHealthyEngineFromAnEarlierRunAndLeavesItRunning)
{
    ExternalEngine engine(fakeEngine(), unusedPort(), EngineManager::makeToken());
    ASSERT_TRUE(engine.waitUntilAnswering());
    auto written = record(engine.port(), engine.token(), engine.pid());
    EngineManager::writeRecord(written);
    auto text = readFile(EngineManager::recordFile());

    ScopedEnvironment program("VANTREL_STUDIO_API_PATH", "/nonexistent/engine");
    EngineManager manager;
    runStart(manager);

    auto const* info = manager.readyInfo();
    ASSERT_NE(info, nullptr);
    auto expected = written;
    expected.version = "9.9.9";
    expected.storageMode = "local";
    EXPECT_EQ(*info, expected);
    EXPECT_FALSE(manager.ownsProcess.get());
    EXPECT_FALSE(manager.launched.get());
    EXPECT_FALSE(manager.lastHealth.get());
    EXPECT_EQ(manager.healthy.get(), true);
    EXPECT_EQ(readFile(EngineManager::recordFile()), text);

    manager.stop();
    EXPECT_EQ(manager.state.get(), EngineManager::State { EngineManager::Stopped {} });
    runMainLoopFor(200ms);
    EXPECT_FALSE(engine.hasEnded());
    EXPECT_EQ(readFile(EngineManager::recordFile()), text);
}
