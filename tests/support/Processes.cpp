/*
 * Answers questions about processes by reading /proc afresh on each call, with no state kept
 * between calls. Two searches start from a process's state and parent id, one from its command
 * name, and one from its environment. Processes may come and go during a scan, so a result is a
 * snapshot, and an entry that vanishes halfway is treated as not matching.
 */
#include "support/Processes.h"

#include "core/engine/ProcessTable.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vantrel::testing {

int openDescriptorCount()
{
    int count = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count - 1; // the iterator's own descriptor
}

// Reads the state and parent id from /proc/<pid>/stat; the command name may hold spaces, so the
// fields are read after its closing parenthesis. A process can end while it is read (the read then
// fails with ESRCH, which a file stream would throw), so this reads with plain calls.
static bool readStat(pid_t pid, char& state, pid_t& parent)
{
    int descriptor = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    char buffer[1024];
    // For "42 (a) b) S 7 1" the last parenthesis is the one after b, leaving " S 7 1": state S,
    // parent 7. Searching for the first one would take "b" for the state.
    ssize_t got = read(descriptor, buffer, sizeof buffer - 1);
    close(descriptor);
    if (got <= 0)
        return false;
    std::string text(buffer, static_cast<size_t>(got));
    auto name = text.rfind(')');
    if (name == std::string::npos)
        return false;
    std::istringstream fields(text.substr(name + 1));
    fields >> state >> parent;
    return !fields.fail();
}

// The children of this process whose state matches.
template<typename Matches>
static std::vector<pid_t> children(Matches matches)
{
    std::vector<pid_t> found;
    pid_t self = getpid();
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        // /proc also holds entries such as "self" and "meminfo"; names made of digits alone are
        // process ids, which also keeps stol from throwing on text.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char state = 0;
        pid_t parent = 0;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (readStat(pid, state, parent) && parent == self && matches(state))
            found.push_back(pid);
    }
    return found;
}

std::vector<pid_t> zombieChildren()
{
    return children([](char state) { return state == 'Z'; });
}

std::vector<pid_t> runningChildren()
{
    return children([](char state) { return state != 'Z' && state != 'X'; });
}

bool processIsRunning(pid_t pid)
{
    // Zero and negative ids address process groups in kill(), so they must not get that far.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and just tests for existence. Other errors, such as EPERM for
    // another user's process, mean that it exists, so the state decides below.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    char state = 0;
    pid_t parent = 0;
    if (!readStat(pid, state, parent))
        return false;
    return state != 'Z' && state != 'X';
}

std::vector<pid_t> webProcesses()
{
    std::vector<pid_t> found;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        // The kernel cuts command names to 15 characters, which drops the last "s" of
        // WebKitWebProcess.
        if (command.rfind("WebKitWebProces", 0) != 0)
            continue;
        char state = 0;
        pid_t parent = 0;
        // A web process may sit below a helper, so its whole ancestry is climbed: with 30 started
        // by 20 and 20 by this process, the second step matches and 30 is recorded. The climb ends
        // at process 1 or when an ancestor can no longer be read.
        for (pid_t up = pid; readStat(up, state, parent) && parent > 1; up = parent) {
            if (parent == getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

std::vector<pid_t> processesCarrying(char const* name, std::string const& value)
{
    std::vector<pid_t> found;
    for (auto const& process : listProcesses()) {
        // Zombies are ruled out first, so no environment is looked up for a process that has
        // already ended.
        if (!process.zombie && environmentValueOf(process.pid, name) == value)
            found.push_back(process.pid);
    }
    return found;
}

} // namespace vantrel::testing
