#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// A save or remove that failed. `status` is the keyring's error code and `message` its own text,
// without the D-Bus error name in front. Neither ever holds the secret.
struct KeychainError {
    // The failures people meet most, each with advice they can act on.
    enum class Cause {
        other,
        noService, // no Secret Service answers on the session bus
        // The keyring is locked and stayed locked: the person refused the unlock prompt, or the
        // keyring had no way to ask (the two look the same from here).
        locked,
        // Refused before it reached the keyring: longer than any key or token the app hands on.
        // `message` is the whole sentence.
        tooLong,
    };

    std::int32_t status = 0;
    std::string message;
    Cause cause = Cause::other;

    // "Keyring: " with the advice for a common cause and the keyring's message in brackets, or
    // "Keyring: " and the message alone (the code when there is no message). A secret that is too
    // long never reached the keyring: its message alone.
    std::string description() const;

    bool operator==(KeychainError const&) const = default;
};

} // namespace vantrel
