#pragma once

#include <string_view>

namespace vantrel {

inline constexpr std::string_view spacesAndTabs = " \t";
inline constexpr std::string_view whiteSpace = " \t\n\r\v\f";

// The text without the given characters at either end.
constexpr std::string_view trimmed(std::string_view text, std::string_view characters = whiteSpace)
{
    auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

} // namespace vantrel
