#pragma once

#include <map>
#include <string>
#include <vector>

namespace vantrel::testing {

// What the keyring itself holds for an account of ours, read with libsecret directly so the tests
// see the items as another keyring client would.
struct KeyringItem {
    std::string label;
    std::map<std::string, std::string> attributes;
    std::string collection;
};
std::vector<KeyringItem> keyringItems(std::string const& account);

// The object path of the keyring's default collection, or "" when there is none.
std::string defaultCollectionPath();

// Renames the account's items, as a user can in a keyring manager.
void relabelKeyringItems(std::string const& account, std::string const& label);

// Stores raw bytes under the account, past the store's own encoding.
void storeRawSecret(std::string const& account, std::string const& bytes);

} // namespace vantrel::testing
