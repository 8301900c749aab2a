/*
 * Builds the account text that finds stored items; changing it orphans them.
 */
#include "core/ai/SecretItem.h"

namespace vantrel {

std::string SecretItem::account() const
{
    if (!m_provider)
        return "cloud-token";
    return "api-key." + std::string(rawValue(*m_provider));
}

} // namespace vantrel
