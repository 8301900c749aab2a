#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// Compares two secrets without stopping at the first difference, so the time taken tells nothing
// of where they differ.
constexpr bool sameSecret(std::string_view given, std::string_view expected)
{
    if (given.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// The runs of text between any of `separators`; empty runs are dropped.
inline std::vector<std::string_view> fieldsOf(std::string_view text, std::string_view separators = spacesAndTabs)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < text.size()) {
        size_t begin = text.find_first_not_of(separators, at);
        if (begin == std::string_view::npos)
            break;
        size_t end = text.find_first_of(separators, begin);
        if (end == std::string_view::npos)
            end = text.size();
        fields.push_back(text.substr(begin, end - begin));
        at = end;
    }
    return fields;
}

// The bytes as UTF-8 text: each maximal ill-formed subsequence becomes one U+FFFD.
std::string decodeUTF8(std::string_view bytes);

} // namespace vantrel
