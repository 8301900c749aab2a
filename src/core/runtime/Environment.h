#pragma once

#include <map>
#include <string>
#include <vector>

namespace vantrel {

// A child process's complete environment, by variable name: what the app passes to every program
// it starts.
using Environment = std::map<std::string, std::string>;

// The app's own environment as it is at this moment. An entry without "=" is no variable and is
// left out; of a name given twice, the first counts, as getenv has it.
Environment currentEnvironment();

// The "NAME=value" strings that exec takes.
std::vector<std::string> environmentEntries(Environment const& environment);

} // namespace vantrel
