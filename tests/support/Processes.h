#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantrel::testing {

// The number of open file descriptors of this process.
int openDescriptorCount();

// Children of this process that have exited and were never reaped.
std::vector<pid_t> zombieChildren();

// Children of this process that are still running.
std::vector<pid_t> runningChildren();

// The running processes whose environment has `name` set to `value`: an engine and whatever it
// started carry its token.
std::vector<pid_t> processesCarrying(char const* name, std::string const& value);

// True while a process with that id exists and is not a zombie.
bool processIsRunning(pid_t pid);

// The web content processes started by this process.
std::vector<pid_t> webProcesses();

} // namespace vantrel::testing
