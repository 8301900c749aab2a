#pragma once

#include <map>
#include <string>

namespace vantrel {

// Adds the API keys the user keeps in the keyring to the engine environment, in the order
// anthropic, openai, gemini (ANTHROPIC_API_KEY, OPENAI_API_KEY, GEMINI_API_KEY); a key that cannot
// be read stays unset. Called on the background thread that builds the environment, after the
// inherited key variables are removed and never when the backend preference is "cli".
void addStoredAPIKeys(std::map<std::string, std::string>& environment);

} // namespace vantrel
