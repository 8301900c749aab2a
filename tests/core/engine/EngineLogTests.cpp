/*
 * Checks the engine's log on real files: its size limit, its split into a current and an older
 * part, its permissions and its refusal to write through links. The tests write through
 * EngineLog::append or through a LogPump fed by a child process, then measure both parts on disk
 * and read the end back with readLogTail. Each test works in temporary directories.
 */
#include "core/engine/EngineLog.h"
#include "core/runtime/Files.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::testing;
namespace fs = std::filesystem;

namespace {

// Masking with 07777 drops the file type bits, so the result compares directly with values such as
// 0600. A failed stat leaves the zeroed struct, which reads as mode 0.
mode_t modeOf(fs::path const& path)
{
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// A missing file counts as 0 bytes and so passes any upper bound; the lower bounds in the tests
// prove that the older part exists.
std::uintmax_t sizeOf(fs::path const& path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

} // namespace

TEST(EngineLogFile, StaysWithinItsLimitWithTheNewestLinesInTheLog)
{
    auto file = makeTemporaryDirectory("data") / "logs" / "vantrel-studio-api.log";
    auto log = EngineLog::open(file, 1000);
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    // The lines come to 70 + 720 + 3600 = 4390 bytes, so the 1000-byte limit is crossed several
    // times.
    for (int line = 0; line < 500; ++line)
        ASSERT_TRUE((*log)->append("line " + std::to_string(line) + "\n"));
    EXPECT_LE(sizeOf(file), 1000u);
    EXPECT_LE(sizeOf(EngineLog::olderPart(file)), 1000u);
    EXPECT_GT(sizeOf(EngineLog::olderPart(file)), 900u);
    EXPECT_EQ(modeOf(EngineLog::olderPart(file)), 0600u);

    auto tail = readLogTail(file, 2000);
    ASSERT_TRUE(tail);
    EXPECT_TRUE(tail->ends_with("line 498\nline 499\n"));
    // The tail reaches back into the older part when the log itself is short.
    EXPECT_EQ(tail->size(), sizeOf(file) + sizeOf(EngineLog::olderPart(file)));
    // The tail is counted in bytes, not lines: a newline, the eight characters of the last line
    // and its newline make 10.
    EXPECT_EQ(readLogTail(file, 10), "\nline 499\n");
    EXPECT_FALSE(readLogTail(file.parent_path() / "missing.log", 10));
}

TEST(EngineLogFile, RefusesLinksWhereItWrites)
{
    auto data = makeTemporaryDirectory("data");
    auto victim = data / "victim.txt";
    writeFile(victim, "precious\n");

    fs::create_directories(data / "logs");
    fs::create_symlink(victim, data / "logs" / "planted.log");
    auto throughLink = EngineLog::open(data / "logs" / "planted.log");
    ASSERT_FALSE(throughLink);
    EXPECT_NE(throughLink.error().find("symbolic link"), std::string::npos) << throughLink.error();

    fs::create_symlink(data, data / "linked-logs");
    auto throughFolder = EngineLog::open(data / "linked-logs" / "vantrel-studio-api.log");
    ASSERT_FALSE(throughFolder);
    EXPECT_NE(throughFolder.error().find("symbolic link"), std::string::npos) << throughFolder.error();
    EXPECT_FALSE(fs::exists(data / "vantrel-studio-api.log"));

    // Opening a FIFO for writing normally blocks until a reader comes, so the refusal must also
    // return without waiting.
    mkfifo((data / "logs" / "fifo.log").c_str(), 0600);
    EXPECT_FALSE(EngineLog::open(data / "logs" / "fifo.log"));

    // A link planted where the older part goes is replaced by the older part, never written through.
    auto file = data / "logs" / "vantrel-studio-api.log";
    fs::create_symlink(victim, EngineLog::olderPart(file));
    auto log = EngineLog::open(file, 100);
    ASSERT_TRUE(log) << log.error();
    // Each line is 31 bytes: three make 93 and a fourth would pass 100, so ten lines force the
    // older part into the link's place.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE((*log)->append(std::string(30, 'x') + "\n"));
    EXPECT_FALSE(fs::is_symlink(EngineLog::olderPart(file)));
    EXPECT_EQ(readFile(victim), "precious\n");
}

TEST(EngineLogFile, MakesTheDataFolderPrivate)
{
    auto data = makeTemporaryDirectory("open") / "data";
    fs::create_directories(data);
    // An explicit chmod is needed because the mode of a newly created directory depends on the
    // umask.
    chmod(data.c_str(), 0777);
    ASSERT_TRUE(ensurePrivateFolder(data));
    EXPECT_EQ(modeOf(data), 0700u);
    chmod(data.c_str(), 0755);
    ASSERT_TRUE(ensurePrivateFolder(data));
    EXPECT_EQ(modeOf(data), 0700u);

    auto fresh = makeTemporaryDirectory("fresh") / "a" / "b";
    ASSERT_TRUE(ensurePrivateFolder(fresh));
    EXPECT_EQ(modeOf(fresh), 0700u);

    auto file = makeTemporaryDirectory("file") / "data";
    writeFile(file, "");
    EXPECT_FALSE(ensurePrivateFolder(file));
}

TEST(EngineLogPump, APrintingChildCannotGrowTheLogPastItsLimit)
{
    auto file = makeTemporaryDirectory("data") / "logs" / "vantrel-studio-api.log";
    auto log = EngineLog::open(file, 1 << 20);
    ASSERT_TRUE(log) << log.error();
    auto pump = LogPump::start(std::move(*log));
    ASSERT_TRUE(pump) << pump.error();

    pid_t child = fork();
    if (child == 0) {
        dup2((*pump)->input(), STDOUT_FILENO);
        execl("/usr/bin/yes", "yes", "a line the engine prints flat out", nullptr);
        // Reached when exec fails; _exit ends the child without running the test program's own
        // exit handlers.
        _exit(127);
    }
    (*pump)->closeInput();
    std::this_thread::sleep_for(2s);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The pump goes before the files are measured, so that nothing is still writing to them.
    pump->reset();

    EXPECT_LE(sizeOf(file), 1u << 20);
    EXPECT_GT(sizeOf(EngineLog::olderPart(file)), 1u << 19) << "the child wrote less than expected";
    EXPECT_LE(sizeOf(EngineLog::olderPart(file)), 1u << 20);
    // A printed line is 34 bytes, so 100 bytes hold at least one whole line wherever the cut
    // falls.
    auto tail = readLogTail(file, 100);
    ASSERT_TRUE(tail);
    EXPECT_NE(tail->find("a line the engine prints flat out\n"), std::string::npos);
}
