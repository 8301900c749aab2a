/*
 * Builds the text for a failed keyring change, joining fixed advice chosen by cause with the
 * keyring's own detail.
 */
#include "core/ai/KeychainError.h"

namespace vantrel {

namespace {

char const* advice(KeychainError::Cause cause)
{
    switch (cause) {
    case KeychainError::Cause::noService:
        return "No keyring service is running. Start your desktop's keyring (such as GNOME Keyring or KWallet) and try again.";
    case KeychainError::Cause::locked:
        return "Your login keyring is locked. Try again and unlock it with your password when your desktop asks, or "
               "unlock it in your keyring manager first.";
    case KeychainError::Cause::other:
    case KeychainError::Cause::tooLong:
        break;
    }
    // Null makes description() leave out both the advice and the brackets.
    return nullptr;
}

} // namespace

std::string KeychainError::description() const
{
    // Checked first, because the returns below would put "Keyring: " in front of this complete
    // sentence.
    if (cause == Cause::tooLong)
        return message;
    // With an empty message, status 5 and cause other, the result is "Keyring: status 5".
    std::string detail = message.empty() ? "status " + std::to_string(status) : message;
    if (char const* text = advice(cause))
        return std::string("Keyring: ") + text + " (" + detail + ")";
    return "Keyring: " + detail;
}

} // namespace vantrel
