#pragma once

#include <string>
#include <vector>

namespace engine {

// `mcp-install status | <claude|codex|cursor> [--remove] [--data-dir DIR]`: registers or removes
// the vantrel MCP server in an AI agent's own configuration. The last line of standard output is
// the JSON answer, on failure too. Gives the process's exit status.
int runMcpInstall(const std::vector<std::string>& arguments);

}
