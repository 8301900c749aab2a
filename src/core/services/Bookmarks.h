#pragma once

#include "core/runtime/Result.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::bookmarks {

// A chosen folder's bookmark: its path with its device and inode, so that a folder replaced by
// another of the same name is told apart from the one chosen.
std::optional<std::string> make(std::filesystem::path const& folder);

struct Resolved {
    std::filesystem::path path;
    bool stale = false; // something else now stands at the path
};
// The folder the bookmark names, while something exists at its path.
std::optional<Resolved> resolve(std::string const& data);

// The bookmarks file: a property list holding one dictionary from folder paths to bookmark data.
struct Contents {
    std::map<std::string, std::string> entries;
    // The file exists but is not such a dictionary: it counts as empty, and is kept aside before
    // anything is written over it.
    bool damaged = false;
};
Contents read(std::filesystem::path const& file);
// The same for the file's bytes.
Contents parse(std::string_view bytes);

// The parser recurses once per nested element, so a file is measured before it is parsed: one past
// either limit is damaged, as is a binary property list. The bookmarks nest three deep and take a
// few hundred bytes a folder.
inline constexpr std::size_t largestFile = 4 << 20;
inline constexpr int deepestNesting = 32;

// Writes the entries as an XML property list, atomically. A damaged file there is first moved
// aside to the first free name of file.bad, file.bad.2, file.bad.3, ...
Result<void> write(std::filesystem::path const& file, std::map<std::string, std::string> const& entries,
    Contents const& before);

} // namespace vantrel::bookmarks
