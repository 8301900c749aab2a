#pragma once

#include "core/ai/KeychainError.h"
#include "core/ai/SecretItem.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The API keys and the cloud token, kept in the user's login keyring through the Secret Service.
// Every call is synchronous and may block on D-Bus (and, for a save into a locked keyring, on the
// unlock prompt); calls from several threads are serialised. Nothing here keeps a secret after it
// returns, and nothing logs one.
namespace vantrel::SecretStore {

// The service attribute of every item.
inline constexpr std::string_view service = "vantrel.keys";

// Whether the keyring holds the item, even when it is locked or its secret is empty.
bool exists(SecretItem const& item);

// The item's secret. Nothing when there is no item, the keyring is locked or unreachable, or the
// secret is empty. Invalid UTF-8 is replaced, never refused.
std::optional<std::string> read(SecretItem const& item);

// The longest secret kept, in characters. The engine gets each API key as an environment entry, and
// an entry holds at most 128 KiB; real keys and tokens are a few hundred characters, access tokens
// with claims a few thousand.
inline constexpr std::size_t longestSecret = 16384;

// Stores the secret (empty ones too). An existing item keeps its label and gets only the new
// secret; a new item goes into the default collection labelled "Vantrel Studio (<account>)". A
// secret longer than longestSecret is refused before the keyring is asked. Nothing on success.
[[nodiscard]] std::optional<KeychainError> save(std::string_view secret, SecretItem const& item);

// Why the secret is refused before the keyring is asked (it is longer than longestSecret), if it is.
std::optional<KeychainError> lengthRefusal(std::string_view secret, SecretItem const& item);

// Deletes the item. Removing an item that is not there is no failure; a keyring that cannot be
// reached, or that stays locked and keeps the item, is. Nothing on success.
[[nodiscard]] std::optional<KeychainError> remove(SecretItem const& item);

// The label a new item gets.
std::string label(SecretItem const& item);

// What the keyring looks like from here, for diagnostics; it reads no secret.
struct KeyringStatus {
    bool serviceAnswers = false;
    // Nothing when there is no default collection (or no service).
    std::optional<bool> defaultCollectionUnlocked;
    // Why the service did not answer.
    std::optional<std::string> problem;
};
KeyringStatus keyringStatus();

} // namespace vantrel::SecretStore
