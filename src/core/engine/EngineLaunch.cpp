/*
 * Works out what to run as the engine, on which port and with which token and environment, and
 * spawns it with its output piped into the log. The choices are separate functions, and
 * EngineManager::launchProcess takes their results as arguments instead of making them itself. The
 * caller therefore has to pass one and the same port to engineEnvironment and to launchProcess.
 * Preferences are read at each call, so a changed setting takes effect at the next launch.
 */
#include "core/engine/LaunchPlan.h"

#include "core/engine/EngineEnvironment.h"
#include "core/engine/EngineManager.h"
#include "core/engine/EngineLog.h"
#include "core/engine/EngineRecord.h"

#include "core/ai/CLITool.h"
#include "core/ai/EngineKeys.h"
#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/runtime/Subprocess.h"
#include "core/platform/Shell.h"
#include "core/runtime/Files.h"
#include "core/runtime/Random.h"
#include "core/runtime/Text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>


namespace vantrel::engine {

namespace {

constexpr char const* programName = "vantrel-studio-api";
constexpr char const* loopbackHost = "127.0.0.1";

// "~" and "~/…" name the home folder, "~name/…" that user's home folder.
std::string expandTilde(std::string const& path)
{
    if (path.empty() || path.front() != '~')
        return path;
    auto slash = path.find('/');
    // For "~dev/bin" the slash is at 4, so the user is the 3 characters "dev" and the rest is
    // "/bin". Without a slash, everything after the tilde is the user.
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    if (user.empty())
        return homeDirectory().string() + rest;
    passwd entry {};
    passwd* found = nullptr;
    std::array<char, 4096> buffer {};
    // An unknown user gives a return value of 0 with a null result, so both are tested. On failure
    // the path goes back unchanged, tilde included. pw_dir points into `buffer`, hence the copy
    // into a string before returning.
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return path;
    return std::string(found->pw_dir) + rest;
}

std::string replacingAll(std::string text, std::string const& placeholder, std::string const& value)
{
    // The search resumes behind the inserted value, so a value that contains the placeholder is
    // not expanded again. The placeholder must not be empty, since an empty one would match
    // without end.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

std::optional<std::string> preference(std::string_view key)
{
    return Preferences::shared().string(key);
}

// The port the system gives a socket bound to 127.0.0.1:port, or nothing.
std::optional<int> bindLoopback(int port, bool reuseAddress)
{
    int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return std::nullopt;
    // Lets the bind succeed while old connections on the port are still in TIME_WAIT, as after an
    // engine that has just stopped. On Linux a port with a live listener is refused all the same.
    if (reuseAddress) {
        int on = 1;
        setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<int> bound;
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // Asks for the port actually bound, which differs from the argument when that was 0 and
        // the system chose one.
        socklen_t length = sizeof address;
        if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            bound = ntohs(address.sin_port);
    }
    // The socket served only to find out the port; it has to be closed so that the engine can bind
    // there itself.
    close(descriptor);
    return bound;
}

unsigned char generalRandomByte()
{
    static std::once_flag seeded;
    std::call_once(seeded, [] {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        srandom(static_cast<unsigned>(now.tv_nsec) ^ static_cast<unsigned>(now.tv_sec) ^ (static_cast<unsigned>(getpid()) << 16));
    });
    return static_cast<unsigned char>(random() & 0xff);
}

std::string bannerTime()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    // The format gives 25 characters for a four-digit year, the numeric UTC offset included, so
    // the buffer has ample room.
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

} // namespace

std::filesystem::path dataDirectory()
{
    // An empty variable counts as unset. A relative one is made absolute against the app's current
    // folder, because the engine receives this path too and may run in another working directory.
    // If that fails, the expanded value is used as it stands.
    if (auto home = environmentVariable("VANTREL_HOME"); home && !home->empty()) {
        std::error_code error;
        auto folder = std::filesystem::absolute(expandTilde(*home), error);
        return error ? std::filesystem::path(expandTilde(*home)) : folder;
    }
    return userDataDirectory() / "vantrel-studio";
}

std::filesystem::path logFilePath()
{
    return dataDirectory() / "logs" / "vantrel-studio-api.log";
}

std::vector<std::string> candidatePaths()
{
    std::vector<std::string> candidates;
    auto add = [&](std::string path) {
        // A path named twice keeps its first, higher place. Empty paths are dropped here, so an
        // empty environment variable needs no test of its own.
        if (path.empty() || std::find(candidates.begin(), candidates.end(), path) != candidates.end())
            return;
        candidates.push_back(std::move(path));
    };
    // The order is the priority, since chooseLaunch takes the first executable entry: the user's
    // preference, the environment variable, the bundled engine, then the install folders.
    if (auto chosen = preference(PreferenceKey::engineBinaryPath); chosen && !chosen->empty())
        add(expandTilde(*chosen));
    if (auto variable = environmentVariable("VANTREL_STUDIO_API_PATH"))
        add(*variable);
    add((BundleInfo::resourcesDirectory() / "engine" / programName).string());
    add(homeDirectory().string() + "/.vantrel/bin/" + programName);
    add(std::string("/home/linuxbrew/.linuxbrew/bin/") + programName);
    add(std::string("/usr/local/bin/") + programName);
    return candidates;
}

LaunchChoice chooseLaunch()
{
    // A dev command wins over every binary, and one made only of spaces and tabs counts as unset.
    // Whether it can run is not checked here.
    auto command = std::string(trimmed(preference(PreferenceKey::engineDevCommand).value_or(""), spacesAndTabs));
    if (!command.empty())
        return { Launch { Launch::Kind::devCommand, command }, { "dev command: " + command }, {} };

    auto candidates = candidatePaths();
    for (auto const& path : candidates) {
        // A configured path that is not executable does not end the search; the next candidate is
        // tried.
        if (isExecutableFile(path))
            return { Launch { Launch::Kind::binary, path }, { path }, {} };
    }
    // With no launch to offer, the choice carries all the paths tried, together with the message.
    return { std::nullopt, std::move(candidates),
        "Vantrel Studio couldn't find its local engine (vantrel-studio-api). This build doesn't include it: "
        "rebuild with scripts/build.sh (it freezes the engine), or set a binary or dev command in Settings → Engine." };
}

int choosePort()
{
    // An empty result compares unequal to the port, so a failed bind falls through to the next
    // step.
    if (bindLoopback(preferredPort, true) == preferredPort)
        return preferredPort;
    if (auto assigned = bindLoopback(0, false); assigned && *assigned > 0)
        return *assigned;
    std::random_device source;
    // Reached when neither bind gave a port. The sum runs from 49152 to 65000, within the dynamic
    // range that ends at 65535, and this number is not tried out first.
    return 49152 + std::uniform_int_distribution<int>(0, 15848)(source);
}

std::string makeToken()
{
    if (auto token = kernelRandomHex(32))
        return *token;
    std::array<unsigned char, 32> bytes {};
    for (auto& byte : bytes)
        byte = generalRandomByte();
    return hexEncode(bytes);
}

Environment engineEnvironment(int port, std::string const& token)
{
    Environment environment = currentEnvironment();

    for (char const* inherited : { "VANTREL_LLM_BACKEND", "VANTREL_LLM_CLI", "VANTREL_LLM_PROVIDER", "VANTREL_STUDIO_API_PATH",
             "VANTREL_SNAPSHOT", "VANTREL_WEB_DIR", "VANTREL_CLAUDE_CLI_PATH", "VANTREL_CODEX_CLI_PATH", "VANTREL_GEMINI_CLI_PATH" })
        environment.erase(inherited);

    environment["VANTREL_STUDIO_HOST"] = loopbackHost;
    environment["VANTREL_STUDIO_PORT"] = std::to_string(port);
    environment["VANTREL_STUDIO_TOKEN"] = token;
    environment["VANTREL_MODE"] = "local";
    environment["VANTREL_STORAGE_MODE"] = "local";
    environment["VANTREL_HOME"] = dataDirectory().string();
    environment["VANTREL_STUDIO_ALLOWED_ORIGINS"] = "vantrel-app://app";
    environment["VANTREL_STUDIO_SHELL"] = "mac";
    // Python buffers its output when it goes to a pipe, as it does in launchProcess. This makes
    // lines reach the log as they are printed, and keeps the last ones if the engine is killed.
    environment["PYTHONUNBUFFERED"] = "1";

    auto backend = preference(PreferenceKey::llmBackend).value_or("auto");
    if (backend == "cli") {
        environment["VANTREL_LLM_BACKEND"] = "cli";
        auto cli = preference(PreferenceKey::llmCli);
        if (cli == "claude" || cli == "codex" || cli == "gemini")
            environment["VANTREL_LLM_CLI"] = *cli;
    } else if (backend == "api") {
        environment["VANTREL_LLM_BACKEND"] = "api";
        // This branch sends a provider even when none is stored, whereas the one above leaves the
        // tool unset unless it is one of the three names.
        environment["VANTREL_LLM_PROVIDER"] = preference(PreferenceKey::llmProvider).value_or("anthropic");
    }

    // A key in the app's own environment never reaches the engine; only the stored ones do, and
    // none with the "cli" backend.
    addStoredAPIKeys(environment);

    // The engine gets the same PATH that the lookups below use, so both search the same folders.
    auto path = Shell::toolPATH();
    environment["PATH"] = path;
    for (auto id : CLITool::knownIDs) {
        std::string tool(id);
        if (auto found = Shell::which(tool, path)) {
            std::string upper = tool;
            for (auto& character : upper)
                character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
            environment["VANTREL_" + upper + "_CLI_PATH"] = *found;
        }
    }
    return environment;
}

} // namespace vantrel::engine

namespace vantrel {

Result<std::shared_ptr<Subprocess>> EngineManager::launchProcess(Launch const& launch, int port, Environment const& environment)
{
    // The folder holds the token: others may neither read it nor plant links in it. The engine
    // does not start in a folder that stays open to them.
    if (auto made = ensurePrivateFolder(engine::dataDirectory()); !made)
        return Error { made.error() };
    auto log = EngineLog::open(engine::logFilePath());
    if (!log)
        return Error { log.error() };
    (void)(*log)->append("\n--- Vantrel Studio starting " + launch.value + " on port " + std::to_string(port) + " at " + engine::bannerTime() + " ---\n");
    // The engine writes into a pipe and the app carries that into the log, so that the log's size
    // limit holds however much the engine prints.
    auto pump = LogPump::start(std::move(*log));
    if (!pump)
        return Error { pump.error() };
    // Shared, so that the exit callback given to spawn can hold the pump after this function has
    // returned.
    std::shared_ptr<LogPump> carrier = std::move(*pump);

    // Done only after the folder, the log and the pipe are ready, so a failure in any of those
    // leaves the record as it was.
    engine::deleteRecord();

    Subprocess::Command command;
    command.ownSession = true;
    // The engine never outlives the app, even one that is killed; what the engine started is
    // ended by the app, or by its next start when the app could not.
    command.parentDeathSignal = SIGKILL;
    command.environment = environment;
    command.output = carrier->input();
    if (launch.kind == Launch::Kind::binary) {
        command.executable = launch.value;
        command.arguments = { "--host", engine::loopbackHost, "--port", std::to_string(port) };
    } else {
        auto filled = engine::replacingAll(engine::replacingAll(launch.value, "{port}", std::to_string(port)), "{host}", engine::loopbackHost);
        // exec lets the login shell become the command, so the process watched is the engine.
        command.executable = Shell::loginShell();
        // Since exec replaces the shell, only the first command of a list runs: in "a && b", b is
        // never reached. With -l the shell reads its login startup files first.
        command.arguments = { "-lc", "exec " + filled };
        if (auto folder = engine::preference(PreferenceKey::engineDevDirectory); folder && !folder->empty()) {
            command.workingDirectory = engine::expandTilde(*folder);
            command.workingDirectoryFailure = "Vantrel Studio couldn't enter the dev command's folder " + command.workingDirectory->string();
        }
    }

    // The exit watch keeps the pump until the engine has been reaped; the supervisor awaits the
    // end itself.
    auto process = Subprocess::spawn(command, [carrier](pid_t) { });
    // Must follow spawn, which hands this descriptor to the engine as its output. If the app kept
    // its own write end open, the pump would not see end of file when the engine exits.
    carrier->closeInput();
    return process;
}

} // namespace vantrel
