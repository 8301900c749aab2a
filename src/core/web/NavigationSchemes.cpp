/*
 * Takes the scheme off an address and sorts it into those the app shows and those the desktop
 * opens. The two tests compare exact lower-case text, so they rely on schemeOf having lowered it;
 * an empty scheme belongs to neither.
 */
#include "core/web/NavigationSchemes.h"

#include <algorithm>
#include <cctype>

// Kept free of GLib: the web process extension builds this file in as well.
namespace vantrel::NavigationPolicy {

std::string schemeOf(std::string_view uri)
{
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    std::string scheme(uri.substr(0, colon));
    // The cast matters: isalpha is undefined for a negative char, which non-ASCII bytes can be.
    bool valid = std::isalpha(static_cast<unsigned char>(scheme[0]))
        && std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
    if (!valid)
        return {};
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

bool isAppScheme(std::string_view scheme)
{
    return scheme == "vantrel-app" || scheme == "about" || scheme == "blob" || scheme == "data";
}

bool isOutsideScheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

} // namespace vantrel::NavigationPolicy
