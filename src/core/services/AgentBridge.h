#pragma once

#include "core/runtime/Task.h"
#include "core/runtime/TaskScope.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class Desktop;
class EngineManager;
class Page;
struct ProgramResult;
struct NativeServices;

// The page's `agents` requests: registering the engine with AI agents through the engine program's
// own `mcp-install` command, and installing the `vantrel-mcp` command. Main thread only.
class AgentBridge {
public:
    // What installing the command achieved; also the `installCli` answer.
    struct Installation {
        bool ok = false;
        std::string path;
        std::string message;
        bool onPath = false;
        bool operator==(Installation const&) const = default;
    };

    explicit AgentBridge(Desktop& desktop);
    AgentBridge(AgentBridge const&) = delete;
    AgentBridge& operator=(AgentBridge const&) = delete;

    // The supervisor whose launch names the engine program; may stay unset.
    EngineManager* engine = nullptr;
    // Where the engine program may be, in order, when the supervisor did not launch one.
    std::function<std::vector<std::string>()> candidatePaths;
    // The folder of the system-wide command.
    std::filesystem::path systemLinkFolder;
    // How long an `mcp-install` may take before it is stopped and its request answered with an
    // error: an agent's configuration the engine cannot read (a FIFO, a slow network folder) must
    // not keep a request, and the child, waiting for ever.
    std::chrono::milliseconds commandTimeLimit = std::chrono::seconds(30);

    static constexpr char linkName[] = "vantrel-mcp";

    // Answers a request with an id and an action exactly once, now or when its command has ended.
    void handle(nlohmann::json const& request, std::weak_ptr<Page> sender);

    // The engine program the app launched, else the first executable candidate.
    std::optional<std::string> enginePath() const;

    // Runs the engine program with `arguments` and the tool search path, within the time limit;
    // resumes when it has ended.
    Task<ProgramResult> runEngineCommand(std::string program, std::vector<std::string> arguments);

    // Makes the system-wide link without asking when it can, else with administrator rights, else
    // the per-user link in ~/.local/bin.
    Task<Installation> installCommandLineTool();
    // The same, with an alert that tells the outcome.
    Task<> installCommandLineToolWithAlert();

    // Makes this bridge the one behind the page's `agents` requests.
    void plugInto(NativeServices& services);

    // The administrator's command that makes `link` point at `target`, for /bin/sh.
    static std::string linkCommand(std::string const& target, std::filesystem::path const& link);
    // The text in single quotes, each single quote inside written as '\''.
    static std::string shellQuoted(std::string const& text);
    // The reply's payload, or its error, for a finished `mcp-install` about `subject` (the command's
    // first argument after mcp-install: "status" or the client).
    std::pair<nlohmann::json, std::optional<std::string>> answerOf(ProgramResult const& result, std::string const& subject) const;

private:
    Task<> answerWithCommand(std::weak_ptr<Page> sender, std::string id, std::vector<std::string> arguments);
    Task<> answerWithInstallation(std::weak_ptr<Page> sender, std::string id);

    Desktop& m_desktop;
    // The requests' commands and installations; they end with the bridge.
    TaskScope m_tasks;
};

} // namespace vantrel
