/*
 * Finds and ends the processes of a launched engine, and keeps a ledger of launches on disk so
 * that a later app can clean up after one that was killed. engineProcesses matches the process
 * table against an identity, and both the token check and the ending functions build on it. An
 * engine is noted after launch and forgotten by its group; a later start passes the result of
 * takeEnginesOfEndedApps to endLeftEngines. Ledger changes go through changeLedger, which holds a
 * file lock from the read to the rewrite.
 */
#include "core/engine/EngineTree.h"

#include "core/engine/EngineRecord.h"
#include "core/engine/LaunchPlan.h"
#include "core/engine/ProcessTable.h"
#include "core/engine/TcpTable.h"
#include "core/runtime/Files.h"
#include "core/runtime/Log.h"
#include "core/runtime/Random.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

namespace vantrel::engine {

namespace {

constexpr char const* tokenVariable = "VANTREL_STUDIO_TOKEN";

bool belongsTo(ProcessEntry const& process, EngineIdentity const& engine)
{
    // The app itself must never match, or endEngineProcesses would signal its own caller. A zombie
    // has already ended and would keep the waiting loops going for nothing.
    if (process.zombie || process.pid == getpid())
        return false;
    // Group numbers get reused, so the start time must fit too. For an engine of group 500 started
    // at tick 9000, a member started at 9040 matches here; one started at 8000 can only match by
    // its token.
    if (process.group == engine.group && process.startTime >= engine.startTime)
        return true;
    if (engine.tokenMark.empty())
        return false;
    auto token = environmentValueOf(process.pid, tokenVariable);
    return token && markOf(*token) == engine.tokenMark;
}

std::uint64_t ownStartTime()
{
    auto self = readProcess(getpid());
    return self ? self->startTime : 0;
}

// A process id alone may have passed to another process; id and start time together name one
// process.
bool isAlive(pid_t pid, std::uint64_t startTime)
{
    auto process = readProcess(pid);
    return process && !process->zombie && process->startTime == startTime;
}

// The ledger, read and rewritten under an exclusive lock, so apps of the same user that start at
// once do not lose each other's entries.
enum class Create { no, yes };

// `change` edits the parsed array in place. It is not called when the folder, the file or the lock
// cannot be had, so whatever a caller collects in it then stays empty.
template<typename Change>
void changeLedger(Create create, Change&& change)
{
    auto file = launchedEnginesFile();
    if (create == Create::yes && !ensurePrivateFolder(file.parent_path()))
        return;
    // With Create::no a missing ledger makes the open fail, which is right for callers that only
    // remove entries. A symbolic link in the file's place is refused.
    int descriptor = open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | (create == Create::yes ? O_CREAT : 0), 0600);
    if (descriptor < 0)
        return;
    // This blocks until another holder is done. The lock goes with the descriptor, so closing it
    // is also what unlocks.
    if (flock(descriptor, LOCK_EX) != 0) {
        close(descriptor);
        return;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = pread(descriptor, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    // A file just created is empty and does not parse; it starts as an empty list, as does one
    // with damaged content.
    auto entries = nlohmann::json::parse(text, nullptr, false);
    if (!entries.is_array())
        entries = nlohmann::json::array();
    change(entries);
    // The new text is complete before the file is cut. Cutting it to nothing first keeps a shorter
    // list from leaving the end of the old one behind it.
    std::string updated = entries.dump();
    // A list that cannot be written back forgets this change, and a later start cannot end what
    // those engines left behind: the log says so.
    if (ftruncate(descriptor, 0) != 0 || pwrite(descriptor, updated.data(), updated.size(), 0) != static_cast<ssize_t>(updated.size()))
        log::warning(std::string("Could not update the list of launched engines: ") + std::strerror(errno));
    close(descriptor);
}

std::optional<EngineIdentity> identityIn(nlohmann::json const& entry)
{
    auto group = entry.find("group");
    auto start = entry.find("start");
    auto mark = entry.find("mark");
    if (group == entry.end() || !group->is_number_integer() || start == entry.end() || !start->is_number_unsigned()
        || mark == entry.end() || !mark->is_string())
        return std::nullopt;
    auto number = group->get<std::int64_t>();
    // The number must fit pid_t, and 0 and 1 are refused so that a damaged entry cannot point at
    // the group of the system's first process.
    if (number <= 1 || number > INT_MAX)
        return std::nullopt;
    return EngineIdentity { static_cast<pid_t>(number), mark->get<std::string>(), start->get<std::uint64_t>() };
}

} // namespace

std::string markOf(std::string const& token)
{
    // The static runs sodium_init once, even with several threads. It returns 1 when the library
    // was already set up, hence the test for not negative.
    static bool const ready = sodium_init() >= 0;
    (void)ready;
    unsigned char digest[32];
    // The hash has no key, so equal tokens give equal marks in different runs of the app, which is
    // what makes a mark from the ledger comparable. The result is 32 bytes, written as 64
    // hexadecimal digits.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<unsigned char const*>(token.data()), token.size(), nullptr, 0);
    return hexEncode(digest);
}

std::filesystem::path launchedEnginesFile()
{
    return dataDirectory() / "engine-runs.json";
}

void noteLaunchedEngine(EngineIdentity const& engine)
{
    // The app's id is stored with its start time so that isAlive can later tell this app from
    // another process that got the same id.
    auto const app = getpid();
    auto const appStart = ownStartTime();
    changeLedger(Create::yes, [&](nlohmann::json& entries) {
        entries.push_back({ { "app", app }, { "appStart", appStart }, { "group", engine.group }, { "start", engine.startTime },
            { "mark", engine.tokenMark } });
    });
}

void forgetLaunchedEngine(pid_t group)
{
    auto const app = getpid();
    changeLedger(Create::no, [&](nlohmann::json& entries) {
        nlohmann::json kept = nlohmann::json::array();
        for (auto const& entry : entries) {
            // Both numbers must match: an entry of another app with the same group number stays.
            if (!(entry.value("app", -1) == app && entry.value("group", -1) == group))
                kept.push_back(entry);
        }
        entries = std::move(kept);
    });
}

std::vector<EngineIdentity> takeEnginesOfEndedApps()
{
    std::vector<EngineIdentity> taken;
    changeLedger(Create::no, [&](nlohmann::json& entries) {
        nlohmann::json kept = nlohmann::json::array();
        // An entry stays while its app runs, and is handed out and removed once the app has ended.
        // One without a usable identity is dropped either way. As this happens under the lock, two
        // apps starting together cannot both take the same engine.
        for (auto const& entry : entries) {
            auto app = entry.value("app", std::int64_t { -1 });
            auto appStart = entry.value("appStart", std::uint64_t { 0 });
            bool appRuns = app > 0 && app <= INT_MAX && isAlive(static_cast<pid_t>(app), appStart);
            auto identity = identityIn(entry);
            if (appRuns && identity)
                kept.push_back(entry);
            else if (identity)
                taken.push_back(*identity);
        }
        entries = std::move(kept);
    });
    return taken;
}

std::vector<pid_t> engineProcesses(EngineIdentity const& engine)
{
    std::vector<pid_t> found;
    // Each call lists the processes afresh, so callers that wait must call again to see what has
    // ended or started.
    for (auto const& process : listProcesses()) {
        if (belongsTo(process, engine))
            found.push_back(process.pid);
    }
    return found;
}

bool mayReceiveToken(int port, std::optional<EngineIdentity> const& ownEngine)
{
    auto table = readTcpTables();
    // The owner of the port is checked first; without an engine of the app's own, that check alone
    // decides.
    if (portOwner(table, port, getuid()) != PortOwner::thisUser)
        return false;
    if (!ownEngine)
        return true;
    // The listening socket may be held by a child instead of the group's leader, so the sockets of
    // all the engine's processes are gathered.
    std::set<std::uint64_t> sockets;
    for (pid_t pid : engineProcesses(*ownEngine)) {
        auto own = socketInodesOf(pid);
        sockets.insert(own.begin(), own.end());
    }
    return listenedOnlyBy(table, port, sockets);
}

void endEngineProcesses(EngineIdentity const& engine, std::chrono::milliseconds grace)
{
    auto running = engineProcesses(engine);
    if (running.empty())
        return;
    for (pid_t pid : running)
        kill(pid, SIGTERM);
    auto const deadline = std::chrono::steady_clock::now() + grace;
    // Looking every 50 ms lets this return soon after the last process ends instead of using up
    // the whole grace.
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        running = engineProcesses(engine);
    }
    // Those that started meanwhile, too: a helper that restarts its children does not win.
    for (int round = 0; round < 5 && !running.empty(); ++round) {
        // Each round signals the newest listing. Five rounds of 20 ms add about 100 ms after the
        // grace, besides the time the listings take; what outlasts them is left running.
        for (pid_t pid : running)
            kill(pid, SIGKILL);
        std::this_thread::sleep_for(20ms);
        running = engineProcesses(engine);
    }
}

void endLeftEngines(std::vector<EngineIdentity> const& engines, std::chrono::milliseconds grace)
{
    // The engines are ended one after another and each gets the full grace: three that ignore
    // SIGTERM with a grace of 2000 ms take over 6 seconds. A record is deleted only if it names
    // this engine's group and has no startedBy.
    for (auto const& engine : engines) {
        endEngineProcesses(engine, grace);
        // Its record names a process that is gone now, or one that is not the engine any more.
        if (auto record = readRecord(); record && record->pid == engine.group && !record->startedBy)
            deleteRecord();
    }
}

} // namespace vantrel::engine
