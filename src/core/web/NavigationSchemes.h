#pragma once

#include <string>
#include <string_view>

// Kept free of GLib: the web process extension builds its implementation in as well.
namespace vantrel::NavigationPolicy {

// The scheme in lower case, or "" when the text has none.
std::string schemeOf(std::string_view uri);

// Schemes whose documents the app shows itself, in any frame.
bool isAppScheme(std::string_view scheme);
// Schemes handed to the desktop's default handler (browser, mail program).
bool isOutsideScheme(std::string_view scheme);

} // namespace vantrel::NavigationPolicy
