#pragma once

#include <map>
#include <string>

namespace vantrel {

// The API-key step of the engine environment. It first removes ANTHROPIC_API_KEY, OPENAI_API_KEY
// and GEMINI_API_KEY, so a key in the app's own environment never reaches the engine; then, unless
// the llm.backend preference is exactly "cli", it sets each provider's variable (anthropic, openai,
// gemini) to the key stored in the keyring, when there is one. A key that cannot be read, or that
// is longer than a key may be, is left out. Blocks on the keyring: call it from the background task that builds the environment.
void addStoredAPIKeys(std::map<std::string, std::string>& environment);

} // namespace vantrel
