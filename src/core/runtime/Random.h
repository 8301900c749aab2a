#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace vantrel {

// Bytes written as lowercase hexadecimal digits, two per byte.
std::string hexEncode(std::span<unsigned char const> bytes);

// `count` bytes from the kernel's random source as lowercase hex, or nothing when the source fails.
std::optional<std::string> kernelRandomHex(std::size_t count);

} // namespace vantrel
