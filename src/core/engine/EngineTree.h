#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel::engine {

// The processes an engine the app launched consists of: the members of its process group (it
// leads one of its own) and every process that carries its token in its environment, which is
// everything the engine starts unless a process clears its own environment, also one that left
// the group or the session to run in the background.
struct EngineIdentity {
    pid_t group = 0;
    // A one-way mark of the token (never the token itself), so that the identity may be kept on
    // disk: processes are recognised by the mark of the token in their environment.
    std::string tokenMark;
    // When the engine started, in clock ticks since boot: members of a group of that number that
    // started before it are not the engine's.
    std::uint64_t startTime = 0;
};

std::string markOf(std::string const& token);

// The engine's processes that are running now (zombies left out).
std::vector<pid_t> engineProcesses(EngineIdentity const& engine);

// Whether the token may go to whoever listens on 127.0.0.1:port: every listener there is this
// user's and, for the app's own engine, one of the engine's sockets.
bool mayReceiveToken(int port, std::optional<EngineIdentity> const& ownEngine);

// The engines this user's apps launched and have not yet ended, kept in the data folder, so that
// the next start of the app can end what an app that was killed left running. Each entry names the
// app that launched the engine; only entries of apps that have ended are taken.
void noteLaunchedEngine(EngineIdentity const& engine);
void forgetLaunchedEngine(pid_t group);
std::vector<EngineIdentity> takeEnginesOfEndedApps();
std::filesystem::path launchedEnginesFile(); // engine-runs.json in the data folder

// Ends the engine's processes: SIGTERM, then SIGKILL to those still running after `grace`. Blocks
// for up to `grace` and a little more; run it on a background thread.
void endEngineProcesses(EngineIdentity const& engine, std::chrono::milliseconds grace);

// Ends what those engines left running, and their records. Blocking.
void endLeftEngines(std::vector<EngineIdentity> const& engines, std::chrono::milliseconds grace);

} // namespace vantrel::engine
