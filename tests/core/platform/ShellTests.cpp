/*
 * Exercises process launching, the login shell lookup, the tool search path and the executable
 * search of Shell against real child processes, with small scripts in temporary folders playing
 * the tools. Most capture tests go through run(), which fixes the child's PATH, while the login
 * shell and tool path tests steer the answer by changing SHELL and PATH for the length of a test.
 * Since the login shell's answer is kept for the life of the process, those variables have to be
 * set before the first call that needs it. Descriptor counts, zombie lists and pid files written
 * by the scripts show what a run left behind.
 */
#include "core/platform/Shell.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace vantrel;
using vantrel::testing::makeTemporaryDirectory;
using vantrel::testing::readFile;
using vantrel::testing::ScopedEnvironment;
using vantrel::testing::testRoot;
using vantrel::testing::writeFile;
using vantrel::testing::writeScript;

namespace {

// Children get this as their PATH, and it is also the tail that toolPATH() must end with when
// there is neither a login shell answer nor a PATH of our own, so a change here changes what that
// fallback test demands.
constexpr char const* systemPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// With the defaults a failing exit status alone does not give nullopt, so a nullopt from this
// helper points to a program that could not start, ran over its time or left its output open. The
// 20 seconds are a ceiling for a hung child, not a wait.
std::optional<std::string> run(std::filesystem::path const& program, std::vector<std::string> const& arguments = {},
    double timeout = 20, Shell::RequireSuccess requireSuccess = Shell::RequireSuccess::no)
{
    return Shell::capture(program.string(), arguments, timeout, std::string(systemPath), requireSuccess);
}

// Returns the full path, so a test starts its script directly and does not depend on the PATH it
// is testing.
std::filesystem::path script(std::string const& name, std::string const& body)
{
    auto file = makeTemporaryDirectory("bin") / name;
    writeScript(file, body);
    return file;
}

pid_t readPid(std::filesystem::path const& file)
{
    std::string text = readFile(file);
    // std::stol stops at the newline that echo leaves after the number. Text without digits would
    // make it throw, so an empty file is turned into -1 first.
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// Waits (generously) for a process that was sent a signal to be gone.
bool disappears(pid_t pid)
{
    // 500 rounds of 20 ms bound the wait to about ten seconds, and the loop ends at the first
    // round that finds the process gone.
    for (int i = 0; i < 500 && vantrel::testing::processIsRunning(pid); ++i)
        std::this_thread::sleep_for(20ms);
    // The loop ends either way, process gone or rounds used up, so the state is asked once more to
    // tell which it was.
    return !vantrel::testing::processIsRunning(pid);
}

std::string home()
{
    return std::getenv("HOME");
}

// A login shell that greets, checks it was asked for a login run, and then runs the command it was
// given with the PATH that its "profile" sets.
std::filesystem::path loginShellScript(std::string const& profilePath, std::string const& extra = "")
{
    // `extra` runs before the argument check, so it leaves its trace whatever the arguments are.
    // The inner shell inherits the exported PATH, which is how the command in $2 comes to print
    // `profilePath`; that text sits in single quotes, so it may hold spaces and newlines but no
    // single quote. The last line repeats both markers after the real answer: a parser that took
    // the last pair would come back with `again`.
    return script("login-shell",
        extra + "\n[ \"$1\" = -lc ] || exit 9\n"
                "PATH='" + profilePath + "'; export PATH\n"
                "echo 'Welcome back!'\n"
                "/bin/sh -c \"$2\" || exit 1\n"
                "echo; echo 'Last login: yesterday __VTPATH__ again __VTEND__'");
}

} // namespace

TEST(ShellCapture, ReturnsOutputAndErrorsTogetherWithArgumentsVerbatim)
{
    // printf reuses its format for every argument, so three arguments give three `out:` pieces and
    // the empty second one shows up as `out:|` where a dropped argument would leave no trace.
    auto program = script("talk", R"(printf 'out:%s|' "$@"; printf 'err\n' >&2; printf 'more')");
    auto output = run(program, { "one two", "", "'quoted' \"double\" $HOME *" });
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, "out:one two|out:|out:'quoted' \"double\" $HOME *|err\nmore");
}

TEST(ShellCapture, GivesTheChildTheAppEnvironmentWithPathReplacedAndColoursOff)
{
    // Set to 0 here, while the child must see 1: the value for the child replaces an inherited one
    // and does not merely fill a gap.
    ScopedEnvironment colour("NO_COLOR", "0");
    ScopedEnvironment marker("VANTREL_SHELL_TEST_MARKER", "kept as is");
    // grep counts the lines that start with PATH=, so the closing 1 shows that the old entry was
    // replaced and not joined by a second one, which would leave it to each program which of the
    // two it reads.
    auto program = script("env", R"(printf '%s|%s|%s|' "$PATH" "$NO_COLOR" "$VANTREL_SHELL_TEST_MARKER"; env | grep -c '^PATH=')");
    // /only/this makes the value recognisable; the two real folders behind it are there because
    // the script itself has to find env and grep.
    auto output = Shell::capture(program.string(), {}, 20, std::string("/only/this:/usr/bin:/bin"));
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, "/only/this:/usr/bin:/bin|1|kept as is|1\n");
}

TEST(ShellCapture, WithoutAPathUsesTheToolPath)
{
    // A shell that does not exist can give no answer, so the path is built without running the
    // profile of whoever runs the tests.
    ScopedEnvironment shell("SHELL", "/nonexistent/shell");
    auto program = script("path", R"(printf '%s' "$PATH")");
    auto output = Shell::capture(program.string(), {}, 20);
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, Shell::toolPATH());
}

TEST(ShellCapture, StandardInputIsTheNullDevice)
{
    // `cat` would hang forever on an inherited terminal or pipe.
    auto program = script("stdin", "readlink /proc/self/fd/0; cat; echo done");
    // readlink names what descriptor 0 is, and cat adds nothing between the two lines because
    // reading the null device ends at once.
    EXPECT_EQ(run(program), "/dev/null\ndone\n");
}

TEST(ShellCapture, KeepsOutputUntrimmedAndEmptyOutputIsAnEmptyString)
{
    EXPECT_EQ(run(script("spaces", R"(printf '  \n\tvalue \n\n')")), "  \n\tvalue \n\n");
    // An engaged optional holding an empty string, which a caller can tell apart from the nullopt
    // of a run that failed.
    EXPECT_EQ(run(script("silent", "exit 0")), "");
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just `a`.
    EXPECT_EQ(run(script("nul", R"(printf 'a\000b')")), std::string("a\0b", 3));
}

TEST(ShellCapture, ReadsLargeOutputWhileTheChildIsStillWriting)
{
    // Far more than a pipe holds: the child blocks unless the output is drained as it comes.
    auto output = run(script("large", "head -c 900000 /dev/zero | tr '\\000' x"));
    ASSERT_TRUE(output);
    // 900000 lies below the mebibyte that capture keeps (1048576), so not a byte may be missing
    // here.
    EXPECT_EQ(output->size(), 900000u);
    EXPECT_EQ(output->find_first_not_of('x'), std::string::npos);
}

TEST(ShellCapture, ReplacesEachInvalidUTF8SequenceWithOneReplacementCharacter)
{
    // U+FFFD, the replacement character, in UTF-8.
    std::string const r = "\xEF\xBF\xBD";
    struct Case {
        char const* printed; // printf octal escapes
        std::string expected;
    };
    // Bytes that could still begin a valid character are replaced together, and a byte that cannot
    // continue them starts afresh. \342\202 before `b` gives one replacement, since E2 82 is a
    // good start of a three-byte character. \340\200\257 gives three: after E0 the next byte must
    // be at least A0, so E0, 80 and AF each stand alone.
    Case const cases[] = {
        { R"(caf\303\251 \342\202\254 \360\237\230\200)", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80" },
        { R"(a\377b)", "a" + r + "b" },
        { R"(a\200\200b)", "a" + r + r + "b" }, // lone continuation bytes, one each
        { R"(a\303b)", "a" + r + "b" }, // truncated two-byte sequence
        { R"(a\342\202b)", "a" + r + "b" }, // truncated three-byte sequence is one maximal subpart
        { R"(a\360\237\230)", "a" + r }, // truncated at the very end
        { R"(\300\257)", r + r }, // overlong "/"
        { R"(\340\200\257)", r + r + r }, // overlong three-byte
        { R"(\355\240\200)", r + r + r }, // a surrogate
        { R"(\364\220\200\200)", r + r + r + r }, // beyond U+10FFFF
        { R"(\370\210\200\200\200)", r + r + r + r + r }, // five-byte form
        { R"(\342\202\342\202\254)", r + "\xE2\x82\xAC" }, // a broken sequence does not swallow the next one
    };
    // The argument is used as the format itself, so printf turns the octal escapes into raw bytes
    // inside the child and the command line stays plain ASCII.
    auto program = script("bytes", R"(printf "$1")");
    for (auto const& item : cases) {
        auto output = run(program, { item.printed });
        ASSERT_TRUE(output) << item.printed;
        EXPECT_EQ(*output, item.expected) << item.printed;
    }
}

TEST(ShellCapture, RequireSuccessDecidesWhetherAFailingCommandCounts)
{
    auto passing = script("passing", "echo fine");
    auto failing = script("failing", "echo broken; exit 3");
    // SIGKILL ends the shell without an exit status of its own, so this covers the other way a
    // command can fail, beside the plain exit 3 above.
    auto killed = script("killed", "echo gone; kill -9 $$");
    EXPECT_EQ(run(passing, {}, 20, Shell::RequireSuccess::yes), "fine\n");
    // Without the demand for success, what was printed before the failure is still handed over.
    EXPECT_EQ(run(failing, {}, 20, Shell::RequireSuccess::no), "broken\n");
    EXPECT_EQ(run(failing, {}, 20, Shell::RequireSuccess::yes), std::nullopt);
    EXPECT_EQ(run(killed, {}, 20, Shell::RequireSuccess::no), "gone\n");
    EXPECT_EQ(run(killed, {}, 20, Shell::RequireSuccess::yes), std::nullopt);
}

TEST(ShellCapture, GivesNothingForAProgramThatCannotStart)
{
    auto folder = makeTemporaryDirectory("unstartable");
    // No execute bit at all, which makes the start fail for root as well.
    writeFile(folder / "not-executable", "#!/bin/sh\necho hi\n", 0644);
    writeFile(folder / "no-interpreter", "#!/nonexistent/interpreter\necho hi\n", 0755);
    // Split in two because a hex escape takes every hex digit that follows it: joined up, the E of
    // ELF would become part of the escape.
    writeFile(folder / "garbage", "\x7f" "ELF but not really", 0755);
    std::filesystem::create_directory(folder / "folder");
    // Counted once the files are in place, so only the failed starts can change the number.
    // Whatever a launch opens before it learns of the failure has to be closed on this path too.
    auto const before = vantrel::testing::openDescriptorCount();
    for (auto const* name : { "missing", "not-executable", "no-interpreter", "garbage", "folder" })
        EXPECT_EQ(run(folder / name), std::nullopt) << name;
    EXPECT_EQ(Shell::capture("", {}, 20, std::string(systemPath)), std::nullopt);
    EXPECT_EQ(vantrel::testing::openDescriptorCount(), before);
    EXPECT_TRUE(vantrel::testing::zombieChildren().empty());
}

TEST(ShellCapture, AChildOverItsTimeLimitGivesNothingAndIsStopped)
{
    auto folder = makeTemporaryDirectory("slow");
    // The pid is written first, so that it is on disk well before the half second is over, and the
    // text is printed before the sleep, so there is partial output to be dropped.
    auto program = script("slow", "echo $$ > '" + (folder / "pid").string() + "'; echo 'partial output'; sleep 60");
    auto started = std::chrono::steady_clock::now();
    // nullopt even though the call does not require success: output cut off by the time limit is
    // not passed on as if it were whole.
    EXPECT_EQ(run(program, {}, 0.5), std::nullopt);
    // Loose enough for a busy machine, yet half of the child's 60 seconds, so a run that simply
    // waited for the sleep to end would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // Checked without a wait: the child must already be gone when capture returns.
    EXPECT_FALSE(vantrel::testing::processIsRunning(readPid(folder / "pid")));
    EXPECT_TRUE(vantrel::testing::zombieChildren().empty());
}

TEST(ShellCapture, AChildThatIgnoresTerminationIsKilledAndReaped)
{
    auto folder = makeTemporaryDirectory("stubborn");
    // The empty trap makes the shell ignore SIGTERM, and its children inherit that, so a stop that
    // sends nothing stronger would leave the loop running for good.
    auto program = script("stubborn",
        "trap '' TERM; echo $$ > '" + (folder / "pid").string() + "'; while :; do sleep 0.1; done");
    auto const before = vantrel::testing::openDescriptorCount();
    EXPECT_EQ(run(program, {}, 0.5), std::nullopt);
    EXPECT_FALSE(vantrel::testing::processIsRunning(readPid(folder / "pid")));
    EXPECT_TRUE(vantrel::testing::zombieChildren().empty());
    EXPECT_EQ(vantrel::testing::openDescriptorCount(), before);
}

TEST(ShellCapture, AGrandchildHoldingTheOutputOpenGivesNothingAndLeaksNothing)
{
    auto folder = makeTemporaryDirectory("grandchild");
    // The script ends at once, but the sleep in the background has inherited its outputs, so the
    // reading end of the pipe sees no end of file. `$!` is the pid of that sleep.
    auto holding = script("holding", "sleep 60 & echo $! > '" + (folder / "holder").string() + "'; echo started");
    auto const before = vantrel::testing::openDescriptorCount();
    // nullopt although the script itself exited with 0: without an end of file the output cannot
    // be known to be complete.
    EXPECT_EQ(run(holding), std::nullopt);
    // Giving up on the output must also let go of our end of the pipe and of the reader.
    EXPECT_EQ(vantrel::testing::openDescriptorCount(), before);
    EXPECT_TRUE(vantrel::testing::zombieChildren().empty());
    // The test ends the holder itself. The check before kill() keeps out the -1 that readPid gives
    // for an empty file.
    pid_t holder = readPid(folder / "holder");
    ASSERT_GT(holder, 0);
    kill(holder, SIGKILL);
    EXPECT_TRUE(disappears(holder));

    // A grandchild that lets go of the output does not hold the run up.
    auto detached = script("detached", "sleep 60 >/dev/null 2>&1 & echo $! > '" + (folder / "detached").string() + "'; echo started");
    // With both outputs of the sleep sent elsewhere, the script held the last writing end, so the
    // end of file comes as soon as it exits.
    EXPECT_EQ(run(detached), "started\n");
    kill(readPid(folder / "detached"), SIGKILL);
}

TEST(ShellCapture, KeepsAtMostAMebibyteOfWhatACommandPrints)
{
    // A tool that prints far more than any version or status line: the first mebibyte is kept, the
    // rest is read and dropped, so the command still runs to its end.
    auto chatty = script("chatty", "head -c 5000000 /dev/zero | tr '\\0' x; echo; echo done");
    auto output = run(chatty);
    ASSERT_TRUE(output);
    // 1u << 20 is 1048576. The script prints 5000000 x's before its newline and `done`, and since
    // the start is what is kept, neither of those may appear.
    EXPECT_EQ(output->size(), 1u << 20);
    EXPECT_EQ(output->find_first_not_of('x'), std::string::npos);

    // One that never stops (a runaway --version) still meets its time limit, in bounded memory.
    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    // exec puts yes in the place of the shell under the same pid, so stopping the child stops the
    // writer itself.
    auto runaway = script("claude", "exec yes '1.0.0 (Claude Code)'");
    EXPECT_EQ(run(runaway, { "--version" }, 2), std::nullopt);
    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is the peak so far, in kilobytes on Linux, so the difference is how far this run
    // pushed it up: less than 64 MB, however much yes wrote in two seconds.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
}

TEST(ShellCapture, TheChildInheritsNoDescriptorOfTheApp)
{
    // Descriptors opened by other parts of the app without close-on-exec must not reach a tool.
    int plain = open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 0);
    // dup2 gives a copy without close-on-exec. One low and one far-off number show that closing
    // the first few descriptors is not enough.
    int high = dup2(plain, 200);
    ASSERT_EQ(high, 200);
    // Started with no shell in between, so the listing holds what the launch passed on and the one
    // descriptor ls opens, nothing else.
    auto output = Shell::capture("/bin/ls", { "/proc/self/fd" }, 20, std::string(systemPath));
    close(plain);
    close(high);
    // 3 is the folder that ls itself is reading.
    EXPECT_EQ(output, "0\n1\n2\n3\n");
}

TEST(ShellCapture, AThousandRunsLeaveNoDescriptorAndNoZombie)
{
    auto const before = vantrel::testing::openDescriptorCount();
    int succeeded = 0;
    for (int i = 0; i < 1000; ++i)
        succeeded += Shell::capture("/bin/true", {}, 20, std::string(systemPath), Shell::RequireSuccess::yes) == "";
    EXPECT_EQ(succeeded, 1000);
    EXPECT_EQ(vantrel::testing::openDescriptorCount(), before);
    EXPECT_TRUE(vantrel::testing::zombieChildren().empty());
}

TEST(ShellCapture, RunsFromManyThreadsAtOnce)
{
    auto program = script("echo-argument", R"(printf '%s' "$1")");
    std::vector<std::optional<std::string>> outputs(16);
    std::vector<std::thread> threads;
    // `i` is copied because the loop goes on changing it while the threads run. The vector has its
    // full size beforehand and each thread writes its own element, so no lock is needed.
    for (size_t i = 0; i < outputs.size(); ++i)
        threads.emplace_back([&, i] { outputs[i] = run(program, { "thread " + std::to_string(i) }); });
    for (auto& thread : threads)
        thread.join();
    for (size_t i = 0; i < outputs.size(); ++i)
        EXPECT_EQ(outputs[i], "thread " + std::to_string(i));
    EXPECT_TRUE(vantrel::testing::zombieChildren().empty());
}

TEST(ShellLoginShell, YieldsExactlyTheTextBetweenTheMarkersDespiteGreetings)
{
    // The value starts with two spaces and ends with a newline while the expected answer has
    // neither: the text between the markers is trimmed before it is given out.
    auto shell = loginShellScript("  /login/one:/login/two:/usr/bin:/bin\n");
    ScopedEnvironment variable("SHELL", shell.c_str());
    EXPECT_EQ(Shell::loginShellPATH(), "/login/one:/login/two:/usr/bin:/bin");
}

// The answer is cached once per run, and every test case runs in a process of its own, so each
// login shell below is the first one its process asks.
struct UnansweringLoginShell {
    // A null body means a login shell that does not exist at all, as opposed to one that runs and
    // answers badly.
    char const* name;
    char const* body;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, the
// struct would be shown as raw bytes.
void PrintTo(UnansweringLoginShell const& item, std::ostream* stream)
{
    *stream << item.name;
}

class ShellLoginShellWithoutAnswer : public ::testing::TestWithParam<UnansweringLoginShell> { };

TEST_P(ShellLoginShellWithoutAnswer, GivesNothing)
{
    auto body = GetParam().body;
    auto shell = body ? script("login", body) : testRoot() / "no-such-shell";
    ScopedEnvironment variable("SHELL", shell.c_str());
    EXPECT_EQ(Shell::loginShellPATH(), std::nullopt);
}

// In EndMarkerOnlyBeforeStart both markers are there, but the end must be looked for behind the
// start. OnlyWhiteSpaceBetween has nothing left once trimmed. FailingAfterMarkers and
// KilledAfterMarkers print a well-formed answer and then fail, so the way the shell ends counts as
// well. The lambda turns the names into test names, which is why they are made of letters only.
INSTANTIATE_TEST_SUITE_P(Cases, ShellLoginShellWithoutAnswer,
    ::testing::Values(
        UnansweringLoginShell { "EndMarkerOnlyBeforeStart", "printf '__VTEND__/usr/bin__VTPATH__/bin'" },
        UnansweringLoginShell { "NoEndMarker", "printf '__VTPATH__/usr/bin'" },
        UnansweringLoginShell { "NoMarkers", "echo /usr/bin:/bin" },
        UnansweringLoginShell { "OnlyWhiteSpaceBetween", "printf '__VTPATH__ \\n\\t __VTEND__'" },
        UnansweringLoginShell { "FailingAfterMarkers", "printf '__VTPATH__/usr/bin__VTEND__'; exit 1" },
        UnansweringLoginShell { "KilledAfterMarkers", "printf '__VTPATH__/usr/bin__VTEND__'; kill -9 $$" },
        UnansweringLoginShell { "Missing", nullptr }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ShellLoginShell, RunsOnceWhenManyThreadsAskAtOnce)
{
    auto folder = makeTemporaryDirectory("count");
    auto counter = folder / "runs";
    // The 0.3 seconds keep the first run going while the other threads arrive, so they have to
    // wait for its answer and may not start a shell of their own.
    auto shell = loginShellScript("/counted/bin:/usr/bin", "echo run >> '" + counter.string() + "'; sleep 0.3");
    ScopedEnvironment variable("SHELL", shell.c_str());
    std::vector<std::optional<std::string>> answers(24);
    std::vector<std::string> paths(answers.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
        // Odd threads ask for the login path and even ones for the tool path, which is built on
        // the same answer, so both routes have to share one run.
        threads.emplace_back([&, i] {
            if (i % 2)
                answers[i] = Shell::loginShellPATH();
            else
                paths[i] = Shell::toolPATH();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (size_t i = 0; i < answers.size(); ++i) {
        if (i % 2)
            EXPECT_EQ(answers[i], "/counted/bin:/usr/bin");
        else
            EXPECT_TRUE(paths[i].starts_with("/counted/bin:/usr/bin:")) << paths[i];
    }
    Shell::loginShellPATH();
    // One line for 24 threads and the late call above, as the script appends a line each time it
    // runs.
    EXPECT_EQ(readFile(counter), "run\n");
}

TEST(ShellLoginShell, AFailedLoginShellIsNotTriedAgain)
{
    auto counter = makeTemporaryDirectory("count") / "runs";
    auto shell = script("failing-login", "echo run >> '" + counter.string() + "'; exit 1");
    ScopedEnvironment variable("SHELL", shell.c_str());
    EXPECT_EQ(Shell::loginShellPATH(), std::nullopt);
    EXPECT_EQ(Shell::loginShellPATH(), std::nullopt);
    // The failure is remembered like an answer, and the tool path must not start the script again
    // by its own route either.
    Shell::toolPATH();
    EXPECT_EQ(readFile(counter), "run\n");
}

TEST(ShellLoginShell, ASlowLoginShellGivesNoAnswer)
{
    auto folder = makeTemporaryDirectory("slow-login");
    // The answer would be good but comes after 30 seconds, so the nullopt below means that the
    // lookup gave up before that.
    auto shell = script("slow-login", "echo $$ > '" + (folder / "pid").string() + "'; sleep 30; printf '__VTPATH__/late__VTEND__'");
    ScopedEnvironment variable("SHELL", shell.c_str());
    EXPECT_EQ(Shell::loginShellPATH(), std::nullopt);
    EXPECT_FALSE(vantrel::testing::processIsRunning(readPid(folder / "pid")));
}

TEST(ShellLoginShell, IsShellWhenAbsoluteElseTheUserShellElseBinSh)
{
    passwd const* entry = getpwuid(getuid());
    // Works out the expected fallback by the same rule: the shell in the user database if it is an
    // absolute path, otherwise /bin/sh, which also covers a user without an entry.
    std::string fromDatabase = entry && entry->pw_shell && entry->pw_shell[0] == '/' ? entry->pw_shell : "/bin/sh";
    struct Case {
        char const* value;
        std::string expected;
    };
    Case const cases[] = {
        { "/usr/local/bin/fish", "/usr/local/bin/fish" },
        { "zsh", fromDatabase },
        { "bin/zsh", fromDatabase },
        { "", fromDatabase },
        { nullptr, fromDatabase },
    };
    // Every round expects an answer that fits the new SHELL, so loginShell() has to read the
    // variable each time, unlike loginShellPATH(), which keeps its first answer.
    for (auto const& item : cases) {
        ScopedEnvironment variable("SHELL", item.value);
        EXPECT_EQ(Shell::loginShell(), item.expected) << (item.value ? item.value : "(unset)");
    }
}

TEST(ShellToolPath, FixedFoldersComeInOrderEndingWithNvm)
{
    auto node = std::filesystem::path(home()) / ".nvm/versions/node";
    for (auto const* version : { "v18.20.0", "v20.11.1", "v9.11.2" })
        std::filesystem::create_directories(node / version / "bin");
    // Entries count whether or not they are folders.
    writeFile(node / "v0-notes", "");
    // The order is by text, largest first: after the `v` 9 comes before 2, 2 before 1 and 1 before
    // 0. So v9.11.2 stands ahead of v20.11.1, which a comparison of version numbers would turn
    // round.
    std::vector<std::string> const nvm {
        (node / "v9.11.2/bin").string(),
        (node / "v20.11.1/bin").string(),
        (node / "v18.20.0/bin").string(),
        (node / "v0-notes/bin").string(),
    };
    EXPECT_EQ(Shell::nvmBinDirectories(), nvm);

    std::vector<std::string> expected {
        home() + "/.local/bin",
        home() + "/.claude/local",
        "/home/linuxbrew/.linuxbrew/bin",
        "/usr/local/bin",
        home() + "/.npm-global/bin",
        home() + "/.bun/bin",
        home() + "/.volta/bin",
        home() + "/bin",
    };
    expected.insert(expected.end(), nvm.begin(), nvm.end());
    EXPECT_EQ(Shell::extraToolDirectories(), expected);
}

TEST(ShellToolPath, WithoutNvmThereAreNoNvmFolders)
{
    EXPECT_TRUE(Shell::nvmBinDirectories().empty());
    // The eight fixed folders of the test above without its nvm tail. This holds only in a home
    // where no .nvm folder was made.
    EXPECT_EQ(Shell::extraToolDirectories().size(), 8u);
}

TEST(ShellToolPath, JoinsLoginShellFixedFoldersAndOwnPathWithoutDuplicatesOrEmptyEntries)
{
    // The login shell repeats itself and names two fixed folders; they stay where it put them.
    auto shell = loginShellScript(":/login/a::/usr/local/bin:/login/a:" + home() + "/bin:/usr/bin:");
    ScopedEnvironment variable("SHELL", shell.c_str());
    ScopedEnvironment own("PATH", "/own/x::/usr/bin:/own/x:/login/a:/own/y:");
    // Every folder keeps its first place. The login shell's four come first, then the fixed
    // folders without /usr/local/bin and ~/bin, which are already there, and from our own PATH
    // just /own/x and /own/y are new. Empty entries are dropped, since in a PATH they would mean
    // the current folder.
    std::vector<std::string> parts {
        "/login/a",
        "/usr/local/bin",
        home() + "/bin",
        "/usr/bin",
        home() + "/.local/bin",
        home() + "/.claude/local",
        "/home/linuxbrew/.linuxbrew/bin",
        home() + "/.npm-global/bin",
        home() + "/.bun/bin",
        home() + "/.volta/bin",
        "/own/x",
        "/own/y",
    };
    std::string expected;
    for (auto const& part : parts)
        expected += (expected.empty() ? "" : ":") + part;
    EXPECT_EQ(Shell::toolPATH(), expected);
}

TEST(ShellToolPath, WithoutALoginShellAnswerOrOwnPathFallsBackToFixedFoldersAndSystemPath)
{
    ScopedEnvironment shell("SHELL", "/nonexistent/login/shell");
    ScopedEnvironment own("PATH", nullptr);
    std::string expected;
    for (auto const& folder : Shell::extraToolDirectories())
        expected += folder + ":";
    // Each folder above has left a colon behind it, so the system path can follow directly. None
    // of its entries is among the fixed folders, so nothing drops out as a duplicate.
    expected += systemPath;
    EXPECT_EQ(Shell::toolPATH(), expected);
}

TEST(ShellWhich, FindsTheFirstExecutableFileInTheSearchPath)
{
    auto root = makeTemporaryDirectory("which");
    writeFile(root / "plain/tool", "not executable", 0644);
    std::filesystem::create_directories(root / "folder/tool");
    writeScript(root / "first/tool", "exit 0");
    writeScript(root / "second/tool", "exit 0");
    std::filesystem::create_directories(root / "links");
    // A link to an executable counts, and the answer is the link's own path, not that of its
    // target; a link to nothing is passed over.
    std::filesystem::create_symlink(root / "second/tool", root / "links/linked");
    std::filesystem::create_symlink(root / "missing-target", root / "links/dangling");

    struct Case {
        std::string name;
        std::string path;
        std::optional<std::string> expected;
    };
    auto const dir = [&](char const* name) { return (root / name).string(); };
    // The third case walks past empty entries, a file that may not be executed and a folder that
    // bears the name before it reaches `first`. The fourth turns the two good folders round to
    // show that order decides.
    Case const cases[] = {
        { "tool", "", std::nullopt },
        { "tool", ":::", std::nullopt },
        { "tool", "::" + dir("plain") + ":" + dir("folder") + "::" + dir("first") + ":" + dir("second"), dir("first") + "/tool" },
        { "tool", dir("second") + ":" + dir("first"), dir("second") + "/tool" },
        { "tool", dir("plain") + ":" + dir("folder"), std::nullopt },
        { "linked", dir("links"), dir("links") + "/linked" },
        { "dangling", dir("links"), std::nullopt },
        { "absent", dir("first") + ":/nonexistent", std::nullopt },
    };
    for (auto const& item : cases)
        EXPECT_EQ(Shell::which(item.name, item.path), item.expected) << item.name << " in " << item.path;
}
