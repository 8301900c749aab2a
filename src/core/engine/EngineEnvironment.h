#pragma once

#include <map>
#include <string>

namespace vantrel::engine {

// The engine process's complete environment, by variable name.
using Environment = std::map<std::string, std::string>;

// The engine's environment. Blocks (login shell, keyring): call it on a background thread.
Environment engineEnvironment(int port, std::string const& token);

} // namespace vantrel::engine
