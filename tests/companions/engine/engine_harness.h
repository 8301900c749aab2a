#pragma once

// Runs the built engine program as a child process and talks to it over the loopback, the way
// the app does.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include "support/ChildProcess.h"
#include "support/TestEnvironment.h"
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace enginetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous, for a loaded two-core machine; nothing is timed, these only bound a hang.
constexpr auto patience = 20s;

using Environment = std::map<std::string, std::string>;

fs::path engineProgram();
// The `vantrel-mcp` link that the build puts beside the program.
fs::path agentLink();
std::string engineVersion();

using vantrel::testing::makeTemporaryDirectory;
using vantrel::testing::readFile;
using vantrel::testing::writeFile;
using vantrel::testing::writeScript;

// The permission bits of a file or folder.
mode_t modeOf(const fs::path& path);

using vantrel::testing::ChildProcess;

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
    nlohmann::json json() const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A socket connected to 127.0.0.1:port, or -1.
int connectToLoopback(int port);

std::optional<HttpResponse> httpRequest(int port, const std::string& method, const std::string& path, const Headers& headers = {});

// The engine as the app starts it: host and port arguments, the token and allowed origins in its
// environment.
class RunningEngine {
public:
    static constexpr const char* token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

    explicit RunningEngine(Environment environment = {});

    int port() const { return m_port; }
    ChildProcess& process() { return *m_process; }
    std::optional<HttpResponse> get(const std::string& path, Headers headers = {}) const;

private:
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

// A port that nothing listens on now.
int freePort();

struct CommandResult {
    int status = -1;
    std::string output;
    std::string errors;
    // The last non-empty line of standard output, parsed; null when it is not JSON.
    nlohmann::json answer;
};

CommandResult runEngine(const std::vector<std::string>& arguments, const Environment& environment);

}
