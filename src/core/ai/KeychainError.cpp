#include "core/ai/KeychainError.h"

namespace vantrel {

std::string KeychainError::description() const
{
    if (message.empty())
        return "Keyring: status " + std::to_string(status);
    return "Keyring: " + message;
}

} // namespace vantrel
