#pragma once

#include "core/runtime/Result.h"

#include <array>
#include <cstdint>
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

// Checks the regular file open at `descriptor`: exactly `length` bytes, signed by one of the keys.
// It is read through a mapping, so a download of any size is checked without a copy in memory.
[[nodiscard]] Result<void> verifyUpdateFile(int descriptor, std::uint64_t length, std::string_view signature, std::vector<SigningKey> const& keys);

// The same for the file at `file`, which must be a regular file and no link.
[[nodiscard]] Result<void> verifyUpdateFile(std::filesystem::path const& file, std::uint64_t length, std::string_view signature,
    std::vector<SigningKey> const& keys);

} // namespace vantrel
