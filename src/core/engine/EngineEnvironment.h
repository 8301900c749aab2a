#pragma once

#include "core/runtime/Environment.h"

#include <string>

namespace vantrel::engine {

// The engine process's complete environment.
using Environment = vantrel::Environment;

// The engine's environment. Blocks (login shell, keyring): call it on a background thread.
Environment engineEnvironment(int port, std::string const& token);

} // namespace vantrel::engine
