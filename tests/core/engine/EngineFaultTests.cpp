// The supervisor against engines and neighbours that misbehave: a log that is a planted link, a
// data folder others may write, an engine that prints without end.
#include "EngineTestSupport.h"

#include "core/engine/EngineLog.h"
#include "core/engine/EngineManager.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::testing;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<ScopedEnvironment> useProgram(fs::path const& program)
{
    return std::make_shared<ScopedEnvironment>("VANTREL_STUDIO_API_PATH", program.c_str());
}

// The reference engine behind a script that does something first; "$@" are the engine's arguments.
fs::path engineBehind(std::string const& name, std::string const& before)
{
    auto file = makeTemporaryDirectory("engines") / name;
    writeScript(file, before + "\nexec '" + referenceEngine().string() + "' \"$@\"");
    return file;
}

std::uintmax_t sizeOf(fs::path const& path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

EngineManager::Failed const* failure(EngineManager const& manager)
{
    return std::get_if<EngineManager::Failed>(&manager.state.get());
}

} // namespace

TEST(EngineUnderFault, AnEngineWritingFlatOutKeepsTheLogWithinItsLimit)
{
    auto program = useProgram(engineBehind("chatty", "yes 'the engine writes flat out' &"));
    EngineManager manager;
    runStart(manager);
    ASSERT_TRUE(manager.readyInfo()) << manager.logTail(5);
    runMainLoopFor(3s);
    auto const log = engine::logFileURL();
    EXPECT_LE(sizeOf(log), EngineLog::largest);
    EXPECT_LE(sizeOf(EngineLog::olderPart(log)), EngineLog::largest);
    EXPECT_GT(sizeOf(EngineLog::olderPart(log)), EngineLog::largest / 2) << "the engine wrote less than the test needs";
    EXPECT_NE(manager.logTail(3).find("the engine writes flat out"), std::string::npos) << manager.logTail(3);
    stopAndWait(manager);
}

TEST(EngineUnderFault, APlantedLogLinkIsRefusedAndItsTargetKept)
{
    auto program = useProgram(referenceEngine());
    auto victim = makeTemporaryDirectory("elsewhere") / "victim.txt";
    writeFile(victim, "the user's own file\n");
    fs::create_directories(engine::logFileURL().parent_path());
    fs::remove(engine::logFileURL());
    fs::create_symlink(victim, engine::logFileURL());

    EngineManager manager;
    runStart(manager);
    auto const* failed = failure(manager);
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->message.find("symbolic link"), std::string::npos) << failed->message;
    EXPECT_EQ(readFile(victim), "the user's own file\n");
    EXPECT_TRUE(runningChildren().empty()) << "nothing is launched without its log";
    fs::remove(engine::logFileURL());
}

TEST(EngineUnderFault, ADataFolderOthersCanWriteIsMadePrivate)
{
    auto program = useProgram(referenceEngine());
    fs::create_directories(engine::dataDirectory());
    chmod(engine::dataDirectory().c_str(), 0777);
    EngineManager manager;
    runStart(manager);
    ASSERT_TRUE(manager.readyInfo());
    EXPECT_EQ(modeOf(engine::dataDirectory()), 0700u);
    EXPECT_EQ(modeOf(engine::recordFile()), 0600u);
    stopAndWait(manager);
}
