#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::preview {

// How the preview window shows a file.
enum class Kind { image, table, text, details };

// By the file's type and, for text, by its first bytes: no NUL and valid UTF-8.
Kind kindOf(std::filesystem::path const& file);

struct Table {
    std::vector<std::vector<std::string>> rows; // the first row is the header
    bool truncated = false; // the file has more rows than were read
};

inline constexpr std::size_t tableRowLimit = 1000;
inline constexpr std::size_t textByteLimit = 1 << 20;

// The first rows of a CSV (',') or TSV ('\t') file: quoted fields may hold separators, line breaks
// and doubled quotes. Invalid UTF-8 is replaced.
Table readTable(std::filesystem::path const& file, std::size_t rowLimit = tableRowLimit);

// The file's first `limit` bytes as text, cut back to a whole character; none when it is no text.
std::optional<std::string> readText(std::filesystem::path const& file, std::size_t limit = textByteLimit);

// The file's type as the desktop names it ("CSV document"), and its MIME type.
std::string typeDescription(std::filesystem::path const& file);

} // namespace vantrel::preview
