#include "core/platform/Shell.h"

#include "core/runtime/Environment.h"
#include "core/runtime/Files.h"
#include "core/runtime/Program.h"
#include "core/runtime/Subprocess.h"
#include "core/runtime/Text.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace vantrel::Shell {

namespace {

constexpr char const* systemPATH = "/usr/bin:/bin:/usr/sbin:/sbin";
constexpr std::string_view startMarker = "__VTPATH__";
constexpr std::string_view endMarker = "__VTEND__";

// The app's environment as it is at this moment, with PATH replaced and colours switched off.
Environment childEnvironment(std::string const& path)
{
    auto environment = currentEnvironment();
    environment["PATH"] = path;
    environment["NO_COLOR"] = "1";
    return environment;
}

std::chrono::milliseconds limitOf(double seconds)
{
    // Clamped before the conversion, which would overflow for a huge value; the runner takes a
    // century for "no limit" anyway.
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    if (!(seconds > 0))
        seconds = 0;
    seconds = std::min(seconds, longest);
    return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

std::vector<std::string> splitPath(std::string_view path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The markers keep the answer clear of whatever the user's login scripts print around it.
std::optional<std::string> pathBetweenMarkers(std::string_view output)
{
    auto start = output.find(startMarker);
    if (start == std::string_view::npos)
        return std::nullopt;
    start += startMarker.size();
    auto end = output.find(endMarker, start);
    if (end == std::string_view::npos)
        return std::nullopt;
    auto path = trimmed(output.substr(start, end - start));
    if (path.empty())
        return std::nullopt;
    return std::string(path);
}

std::optional<std::string> askLoginShell()
{
    std::string script = "printf '" + std::string(startMarker) + "%s" + std::string(endMarker) + "' \"$PATH\"";
    // The fixed search path keeps this run from depending on the search path it is computing.
    auto output = capture(loginShell(), { "-lc", script }, 6, std::string(systemPATH), RequireSuccess::yes);
    if (!output)
        return std::nullopt;
    return pathBetweenMarkers(*output);
}

std::optional<std::string> shellFromPasswordDatabase()
{
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    int error;
    while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found || !found->pw_shell || found->pw_shell[0] != '/')
        return std::nullopt;
    return std::string(found->pw_shell);
}

} // namespace

std::optional<std::string> capture(std::string const& executable, std::vector<std::string> const& arguments,
    double timeoutSeconds, std::optional<std::string> const& path, RequireSuccess requireSuccess)
{
    ProgramRun run;
    run.executable = executable;
    run.arguments = arguments;
    run.environment = childEnvironment(path ? *path : toolPATH());
    run.timeLimit = limitOf(timeoutSeconds);
    run.errors = ProgramRun::Errors::withOutput;
    auto result = runProgramHere(run);
    // Past its time limit (only the direct child is asked to stop), given up on with the app, or
    // its output held open by what it started: whatever it printed is discarded.
    if (result.end != ProgramEnd::exited)
        return std::nullopt;
    if (requireSuccess == RequireSuccess::yes && !result.succeeded())
        return std::nullopt;
    return std::move(result.output);
}

std::optional<std::string> loginShellPATH()
{
    // One computation per run, however many threads ask at once: the others wait for its answer.
    // A failed or slow login shell is not tried again.
    static std::mutex lock;
    static bool computed = false;
    static std::optional<std::string> answer;
    std::lock_guard guard(lock);
    if (!computed) {
        answer = askLoginShell();
        computed = true;
    }
    return answer;
}

std::vector<std::string> extraToolDirectories()
{
    auto home = homeDirectory();
    std::vector<std::string> folders {
        (home / ".local/bin").string(),
        (home / ".claude/local").string(),
        "/home/linuxbrew/.linuxbrew/bin",
        "/usr/local/bin",
        (home / ".npm-global/bin").string(),
        (home / ".bun/bin").string(),
        (home / ".volta/bin").string(),
        (home / "bin").string(),
    };
    auto nvm = nvmBinDirectories();
    folders.insert(folders.end(), nvm.begin(), nvm.end());
    return folders;
}

std::vector<std::string> nvmBinDirectories()
{
    auto versions = homeDirectory() / ".nvm/versions/node";
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(versions, error), end; !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename().string());
    // Plain string order, newest-looking last, then reversed: "v9.11.2" sorts after "v20.11.1".
    std::sort(names.begin(), names.end());
    std::vector<std::string> folders;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        folders.push_back((versions / *name / "bin").string());
    return folders;
}

std::string toolPATH()
{
    std::vector<std::string> candidates;
    if (auto login = loginShellPATH())
        candidates = splitPath(*login);
    auto fixed = extraToolDirectories();
    candidates.insert(candidates.end(), fixed.begin(), fixed.end());
    auto own = environmentVariable("PATH");
    auto ownParts = splitPath(own && !own->empty() ? *own : systemPATH);
    candidates.insert(candidates.end(), ownParts.begin(), ownParts.end());

    std::unordered_set<std::string> seen;
    std::string joined;
    for (auto const& folder : candidates) {
        if (folder.empty() || !seen.insert(folder).second)
            continue;
        if (!joined.empty())
            joined += ':';
        joined += folder;
    }
    return joined;
}

std::optional<std::string> which(std::string const& name, std::string const& path)
{
    for (auto const& folder : splitPath(path)) {
        auto candidate = folder + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::string loginShell()
{
    if (auto shell = environmentVariable("SHELL"); shell && shell->starts_with('/'))
        return *shell;
    if (auto shell = shellFromPasswordDatabase())
        return *shell;
    return "/bin/sh";
}

} // namespace vantrel::Shell
