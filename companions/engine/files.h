#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace engine {

struct Failure {
    std::string message;
};

struct Ok { };

// A value or the sentence that says why there is none.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::move(value))
    {
    }
    Result(Failure failure)
        : m_error(std::move(failure.message))
    {
    }

    explicit operator bool() const { return m_value.has_value(); }
    T& value() { return *m_value; }
    const T& value() const { return *m_value; }
    const std::string& error() const { return m_error; }

private:
    std::optional<T> m_value;
    std::string m_error;
};

// What an atomic rewrite does with the permissions of a file that is already there.
enum class ExistingMode { keep, replace };

// The most readFileIfPresent reads: far more than any configuration or record holds.
constexpr size_t largestReadFile = 64 << 20;

// The file's text, or nothing when there is no file at that path. Anything but a regular file
// (a FIFO, a device, a folder) and a file past largestReadFile is refused with the reason.
Result<std::optional<std::string>> readFileIfPresent(const std::filesystem::path& path);

// Writes through a temporary file in the same folder and a rename, so that a reader sees the
// old or the new text and never a half-written one. A symbolic link at `path` is followed and
// its target rewritten, so that configuration kept under a dotfiles folder stays linked.
Result<Ok> writeFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t newFileMode,
    ExistingMode existing = ExistingMode::keep);

// Refuses a file that its owner has made read-only, or that this user may not write: a rewrite
// through a rename would otherwise replace it regardless. A missing file is writable.
Result<Ok> checkWritable(const std::filesystem::path& path);

// Creates the folder and its missing parents; folders it creates get `mode`.
Result<Ok> createFolders(const std::filesystem::path& folder, mode_t mode);

std::optional<std::filesystem::path> homeDirectory();

bool isValidUtf8(std::string_view text);

std::optional<std::string> environmentValue(const char* name);

}
