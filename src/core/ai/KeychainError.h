#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// A save that the keyring refused. `status` is the keyring's error code and `message` its own text,
// without the D-Bus error name in front. Neither ever holds the secret.
struct KeychainError {
    std::int32_t status = 0;
    std::string message;

    // "Keyring: " and the keyring's message, or "Keyring: status <code>" when it gave none.
    std::string description() const;

    bool operator==(KeychainError const&) const = default;
};

} // namespace vantrel
