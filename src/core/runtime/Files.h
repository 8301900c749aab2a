#pragma once

#include "core/runtime/Result.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The user's folders, read from the environment on every call (GLib caches its own answers, which
// would hide a changed environment).
std::filesystem::path homeDirectory();
std::filesystem::path userConfigDirectory(); // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path userDataDirectory(); // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path userCacheDirectory(); // $XDG_CACHE_HOME, else ~/.cache

std::optional<std::string> environmentVariable(char const* name);

std::optional<std::string> readWholeFile(std::filesystem::path const& file);

// A file the user keeps, read whole with care: the open never blocks (a FIFO or a device at the
// path is refused, not waited for), and no more than `limit` bytes are read.
struct KeptFile {
    enum class Outcome {
        read,
        absent,
        tooLarge,
        // There but not a regular file, or refused; `reason` says why, naming the file.
        unreadable,
    };
    Outcome outcome = Outcome::absent;
    std::string bytes;
    std::string reason;
};
KeptFile readKeptFile(std::filesystem::path const& file, std::size_t limit);

// Writes all of `bytes` to the descriptor, going on after interruptions and short writes; false
// (with errno set) when the descriptor refuses. Async-signal-safe, so a forked child may use it.
bool writeAll(int descriptor, std::string_view bytes);

// Creates the folder and its missing parents; the folder itself gets `mode` when it is created.
Result<void> ensureDirectory(std::filesystem::path const& folder, mode_t mode = 0700);

// Creates a folder (0700) or, when it is there and belongs to this user, takes away what others may
// do in it. For folders that hold secrets (the data folder holds the engine's token) or where the
// app writes: a folder others can write lets them plant links there.
Result<void> ensurePrivateFolder(std::filesystem::path const& folder);

// Moves a file that cannot be used aside, under the first free name of `nameFor(1)`, `nameFor(2)`,
// … in its own folder, so that no kept copy ever replaces an earlier one (the rename refuses an
// existing name rather than checking first). The name it got, or why it could not be moved.
Result<std::filesystem::path> keepAside(std::filesystem::path const& file,
    std::function<std::filesystem::path(int number)> const& nameFor);

// Writes through a temporary file in the same folder and renames it over the target, so readers
// see the old content or the new, never a part. The file is created with `mode`; a missing folder
// is created 0700.
Result<void> writeFileAtomically(std::filesystem::path const& file, std::string const& content, mode_t mode = 0600);

} // namespace vantrel
