#include "core/engine/EngineSecrets.h"

namespace vantrel {

// Until the secret store exists there are no stored keys to add.
void addStoredAPIKeys(std::map<std::string, std::string>&)
{
}

} // namespace vantrel
