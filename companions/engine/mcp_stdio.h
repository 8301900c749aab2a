#pragma once

#include <string>
#include <vector>

namespace engine {

// The `vantrel-mcp` mode: runs the engine on a free loopback port with a fresh token, records it
// in the launch record for the app, and speaks MCP on standard input and output until either
// closes or a termination signal comes. Gives the process's exit status.
int runAgentServer(const std::vector<std::string>& arguments, const std::string& version);

}
