/*
 * Works out what is needed to launch the engine: the data folder, the program or command to run, a
 * loopback port and a token. chooseLaunch puts the developer's command before the programs from
 * candidatePaths, and choosePort finds out whether a port is free by binding it. Preferences and
 * environment variables are read again on each call, so a changed setting counts from the next
 * call on.
 */
#include "core/engine/LaunchPlan.h"

#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/runtime/Files.h"
#include "core/runtime/Random.h"
#include "core/runtime/Subprocess.h"
#include "core/runtime/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

namespace vantrel::engine {

namespace {

constexpr char const* programName = "vantrel-studio-api";

// The port the system gives a socket bound to 127.0.0.1:port, or nothing.
std::optional<int> bindLoopback(int port, bool reuseAddress)
{
    // The socket is bound but never listens, and it is closed before the return. The port is
    // therefore not reserved: the answer describes the moment of the call.
    int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return std::nullopt;
    // On Linux this option lets the bind succeed while old connections of an earlier engine linger
    // on the port, yet it still fails when another socket is listening there.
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
        // For port 0 the system picks the number, so it has to be read back from the socket.
        socklen_t length = sizeof address;
        if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            bound = ntohs(address.sin_port);
    }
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

} // namespace

std::string expandTilde(std::string const& path)
{
    if (path.empty() || path.front() != '~')
        return path;
    auto slash = path.find('/');
    // For "~name/data" the slash is at 5, so the user is the 4 characters from 1, "name", and the
    // rest is "/data". For "~" alone both parts are empty and the home folder is the result.
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    if (user.empty())
        return homeDirectory().string() + rest;
    passwd entry {};
    passwd* found = nullptr;
    // An unknown user, or an entry too large for this buffer, leaves the path as it was given,
    // tilde included.
    std::array<char, 4096> buffer {};
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return path;
    return std::string(found->pw_dir) + rest;
}

std::filesystem::path dataDirectory()
{
    // An empty variable counts as unset. A relative folder is resolved against the current
    // directory; if that fails, the expanded path is used as it is.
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
    // A repeated path keeps its first place, so the order of the calls below is the order of
    // preference.
    auto add = [&](std::string path) {
        if (path.empty() || std::find(candidates.begin(), candidates.end(), path) != candidates.end())
            return;
        candidates.push_back(std::move(path));
    };
    if (auto chosen = Preferences::shared().string(PreferenceKey::engineBinaryPath); chosen && !chosen->empty())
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
    // A command of only spaces and tabs counts as none. Any other wins over every program, without
    // a check that it can run.
    auto command = std::string(trimmed(Preferences::shared().string(PreferenceKey::engineDevCommand).value_or(""), spacesAndTabs));
    if (!command.empty())
        return { Launch { Launch::Kind::devCommand, command }, { "dev command: " + command }, {} };

    // On success `tried` holds just the program found; when nothing is executable it holds the
    // whole list, for the message to the user.
    auto candidates = candidatePaths();
    for (auto const& path : candidates) {
        if (isExecutableFile(path))
            return { Launch { Launch::Kind::binary, path }, { path }, {} };
    }
    return { std::nullopt, std::move(candidates),
        "Vantrel Studio couldn't find its local engine (vantrel-studio-api). This build doesn't include it: "
        "rebuild with scripts/build.sh (it freezes the engine), or set a binary or dev command in Settings → Engine." };
}

int choosePort()
{
    // An empty optional never equals a number, so a failed bind falls through to the port the
    // system picks.
    if (bindLoopback(preferredPort, true) == preferredPort)
        return preferredPort;
    if (auto assigned = bindLoopback(0, false); assigned && *assigned > 0)
        return *assigned;
    // The last resort when no port could be bound: a number from 49152 to 65000 (49152 + 15848),
    // not tested for being free.
    std::random_device source;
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

} // namespace vantrel::engine
