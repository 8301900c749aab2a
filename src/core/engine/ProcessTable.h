#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// One process as /proc/PID/stat describes it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    bool zombie = false;
    // In clock ticks since boot: with the id, it names one process even after the id is reused.
    std::uint64_t startTime = 0;
};

// The text of /proc/PID/stat, read; nothing when it is not such a text.
std::optional<ProcessEntry> parseProcessStat(std::string_view text);
std::optional<ProcessEntry> readProcess(pid_t pid);
// Every process this user can see now.
std::vector<ProcessEntry> listProcesses();

// The processes in `processes` that descend from `root` (not `root` itself).
std::vector<pid_t> descendantsOf(std::vector<ProcessEntry> const& processes, pid_t root);

// The inodes of the sockets a process has open: its /proc/PID/fd links "socket:[inode]".
std::set<std::uint64_t> socketInodesOf(pid_t pid);

// A variable of a process's environment as it started (/proc/PID/environ), if this user may read it.
std::optional<std::string> environmentValueOf(pid_t pid, std::string_view name);

} // namespace vantrel
