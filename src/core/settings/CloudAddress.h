#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The cloud workspace address as the app stores it, or nothing when it is refused. After trimming
// spaces and tabs (line breaks stay, and refuse the address), it must be an https address (the
// scheme in lower case, as typed) that names a host, or any address whose host is 127.0.0.1 or
// localhost, whatever its scheme and port. The same rule holds on the first-run screen and in the
// settings.
std::optional<std::string> acceptedCloudAddress(std::string_view text);

// What the refusal of an address reads.
inline constexpr char cloudAddressError[] = "Use an https:// address.";

// A token or API key as it is stored: without spaces, tabs and line breaks at either end.
std::string trimmedSecret(std::string_view text);

} // namespace vantrel
