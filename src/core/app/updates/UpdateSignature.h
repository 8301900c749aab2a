#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vantrel {

using SigningKey = std::array<unsigned char, 32>;

// The Ed25519 public keys that may sign updates: the bundle's UpdatePublicKey holds one Base64 key,
// or several separated by spaces while a key is being replaced. Entries that are not a Base64
// 32-byte key are left out.
std::vector<SigningKey> parseSigningKeys(std::string_view text);

// True when `signature` (Base64, 64 bytes) is a valid Ed25519 signature of `content` by one of the keys.
bool signatureMatches(std::string_view content, std::string_view signature, std::vector<SigningKey> const& keys);

} // namespace vantrel
