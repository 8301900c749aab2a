#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel::Shell {

enum class RequireSuccess { no, yes };

// Runs a program (no shell involved) with the app's environment, PATH replaced by `path` (or by
// toolPATH() when absent) and NO_COLOR=1, standard input from /dev/null, and returns what it wrote
// to standard output and standard error together, decoded as UTF-8 with invalid sequences replaced.
// Nothing when it cannot start, runs past `timeoutSeconds`, its output does not end within 2 seconds
// of its exit, or (with RequireSuccess::yes) it exits non-zero. Past the time limit only the direct
// child is asked to stop (SIGTERM, SIGKILL a second later). Blocks the calling thread until the
// child's end is seen; never call it on the main thread.
std::optional<std::string> capture(std::string const& executable, std::vector<std::string> const& arguments,
    double timeoutSeconds, std::optional<std::string> const& path = std::nullopt,
    RequireSuccess requireSuccess = RequireSuccess::no);

// The login shell's PATH, asked once per run (later calls, from any thread, get the same answer).
std::optional<std::string> loginShellPATH();

// The fixed tool folders, in order, ending with nvmBinDirectories().
std::vector<std::string> extraToolDirectories();

// The bin folders of installed nvm node versions, in descending plain string order.
std::vector<std::string> nvmBinDirectories();

// The login shell's PATH, the fixed tool folders and the app's own PATH, without duplicates.
std::string toolPATH();

// The first executable file called `name` in the ":"-separated `path`.
std::optional<std::string> which(std::string const& name, std::string const& path);

// The login shell: SHELL when it is an absolute path, else the user's shell in the password
// database, else /bin/sh.
std::string loginShell();

} // namespace vantrel::Shell
