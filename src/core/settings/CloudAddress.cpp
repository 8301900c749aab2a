#include "core/settings/CloudAddress.h"

#include "core/runtime/Text.h"

#include <glib.h>

#include <algorithm>

namespace vantrel {

std::optional<std::string> acceptedCloudAddress(std::string_view text)
{
    std::string address(trimmed(text, spacesAndTabs));
    // Spaces, line breaks and other control characters inside are never part of an address.
    if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return std::nullopt;
    g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return std::nullopt;
    // The scheme as typed: "HTTPS" is not "https".
    std::string scheme = address.substr(0, address.find(':'));
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    if (host == "127.0.0.1" || host == "localhost")
        return address;
    // An https address must still name a host to be a workspace at all.
    if (scheme == "https" && !host.empty())
        return address;
    return std::nullopt;
}

std::string trimmedSecret(std::string_view text)
{
    return std::string(trimmed(text, " \t\r\n"));
}

} // namespace vantrel
