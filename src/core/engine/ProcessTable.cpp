/*
 * Reads process facts from Linux's /proc: the stat line, the open sockets and the environment.
 * listProcesses goes through the numbered folders and has readProcess and parseProcessStat turn
 * each into an entry, while descendantsOf works only on a list it is given. Nothing is cached, and
 * a process may end between being listed and being read, so a failed read means a skipped entry or
 * no value rather than an error.
 */
#include "core/engine/ProcessTable.h"

#include "core/runtime/Files.h"
#include "core/runtime/Text.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <string>

namespace vantrel {

namespace {

template<typename Number>
std::optional<Number> decimal(std::string_view text)
{
    Number value {};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Serves for process ids and for descriptor numbers. decimal needs the whole name to be a number,
// which leaves out ".", ".." and names such as "self". A folder that cannot be opened gives an
// empty list.
std::vector<pid_t> numberedEntries(char const* folder)
{
    std::vector<pid_t> numbers;
    DIR* directory = opendir(folder);
    if (!directory)
        return numbers;
    while (dirent* entry = readdir(directory)) {
        if (auto number = decimal<pid_t>(entry->d_name))
            numbers.push_back(*number);
    }
    closedir(directory);
    return numbers;
}

} // namespace

std::optional<ProcessEntry> parseProcessStat(std::string_view text)
{
    // "pid (name) state parent group session …": the name may hold spaces and parentheses, so the
    // fields start after the last ")".
    size_t open = text.find(" (");
    size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    auto pid = decimal<pid_t>(text.substr(0, open));
    auto fields = fieldsOf(text.substr(close + 1), " \n");
    // state(3) parent(4) group(5) session(6) … start time(22), counted from 1 as proc(5) does.
    if (!pid || fields.size() < 20 || fields[0].size() != 1)
        return std::nullopt;
    auto parent = decimal<pid_t>(fields[1]);
    auto group = decimal<pid_t>(fields[2]);
    auto session = decimal<pid_t>(fields[3]);
    // The fields begin with the third of the line, so field n is at index n - 3: the group (5) at
    // 2 and the start time (22) at 19, which is why 20 fields are needed.
    auto start = decimal<std::uint64_t>(fields[19]);
    if (!parent || !group || !session || !start)
        return std::nullopt;
    return ProcessEntry { *pid, *parent, *group, *session, fields[0] == "Z", *start };
}

std::optional<ProcessEntry> readProcess(pid_t pid)
{
    auto text = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text)
        return std::nullopt;
    return parseProcessStat(*text);
}

std::vector<ProcessEntry> listProcesses()
{
    std::vector<ProcessEntry> processes;
    for (pid_t pid : numberedEntries("/proc")) {
        if (auto entry = readProcess(pid))
            processes.push_back(*entry);
    }
    return processes;
}

// `parents` is the queue of processes whose children are still to be looked for, and the root
// itself is not in the result. If 10 started 11 and 11 started 12, root 10 gives 11 and 12. A
// process whose parent has ended has been given another parent and is not found through the old
// one.
std::vector<pid_t> descendantsOf(std::vector<ProcessEntry> const& processes, pid_t root)
{
    std::vector<pid_t> found;
    std::vector<pid_t> parents { root };
    // Breadth first; a process's parent is always older, so the list cannot loop, but the count
    // bound keeps a malformed list from doing so either.
    for (size_t next = 0; next < parents.size() && parents.size() <= processes.size() + 1; ++next) {
        for (auto const& process : processes) {
            if (process.parent == parents[next] && process.pid != root && process.pid != parents[next]) {
                found.push_back(process.pid);
                parents.push_back(process.pid);
            }
        }
    }
    return found;
}

std::set<std::uint64_t> socketInodesOf(pid_t pid)
{
    std::set<std::uint64_t> inodes;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (pid_t descriptor : numberedEntries(folder.c_str())) {
        char target[64];
        std::string link = folder + "/" + std::to_string(descriptor);
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        // The descriptor may have been closed since the folder was listed.
        if (length <= 0)
            continue;
        // readlink adds no terminating null, so the length bounds the text. "socket:[4711]" has 13
        // characters; skipping 8 and taking 13 - 9 = 4 leaves "4711".
        std::string_view text(target, static_cast<size_t>(length));
        if (text.starts_with("socket:[") && text.ends_with("]")) {
            if (auto inode = decimal<std::uint64_t>(text.substr(8, text.size() - 9)))
                inodes.insert(*inode);
        }
    }
    return inodes;
}

std::optional<std::string> environmentValueOf(pid_t pid, std::string_view name)
{
    // This file shows the environment the program was started with, its entries separated by null
    // characters.
    auto text = readWholeFile("/proc/" + std::to_string(pid) + "/environ");
    if (!text)
        return std::nullopt;
    std::string_view rest(*text);
    while (!rest.empty()) {
        size_t end = rest.find('\0');
        std::string_view entry = rest.substr(0, end);
        // The "=" must follow the name directly, so a search for PATH passes over PATHEXT. The
        // first match counts, and "PATH=" gives an empty string, not an absent value.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace vantrel
