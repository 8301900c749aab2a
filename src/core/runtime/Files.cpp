/*
 * Finds the user's folders and reads, writes and moves files through POSIX calls. Failures come
 * back as values, mostly with the system's own error text, and nothing here throws on purpose.
 * Writing goes through ensureDirectory, then a temporary file filled by writeAll, then a rename
 * over the target. Because close and unlink may overwrite errno, error paths save it before
 * cleaning up.
 */
#include "core/runtime/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vantrel {

std::optional<std::string> environmentVariable(char const* name)
{
    // Copied at once, because the pointer getenv returns may stop being valid when the environment
    // changes.
    if (char const* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

std::filesystem::path homeDirectory()
{
    // An empty HOME counts as unset, so the lookup goes on to the password database and lastly to
    // the root.
    if (auto home = environmentVariable("HOME"); home && !home->empty())
        return *home;
    if (passwd const* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

static std::filesystem::path xdgDirectory(char const* variable, char const* fallback)
{
    // A relative value is ignored, as the XDG base directory specification requires: "cache" gives
    // the fallback under the home folder, "/var/tmp/c" is used as it is.
    if (auto value = environmentVariable(variable); value && !value->empty() && value->front() == '/')
        return *value;
    return homeDirectory() / fallback;
}

std::filesystem::path userConfigDirectory()
{
    return xdgDirectory("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path userDataDirectory()
{
    return xdgDirectory("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path userCacheDirectory()
{
    return xdgDirectory("XDG_CACHE_HOME", ".cache");
}

std::optional<std::string> readWholeFile(std::filesystem::path const& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    if (stream.bad())
        return std::nullopt;
    return buffer.str();
}

KeptFile readKeptFile(std::filesystem::path const& file, std::size_t limit)
{
    using Outcome = KeptFile::Outcome;
    int descriptor = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        // The default outcome is absent, so only a missing path gets it; a refused permission, for
        // instance, is reported as unreadable.
        if (errno == ENOENT)
            return {};
        return { Outcome::unreadable, {}, file.string() + ": " + std::strerror(errno) };
    }
    struct stat info {};
    // Checked on the open descriptor rather than the path, so the file examined is the very one
    // read below.
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        return { Outcome::unreadable, {}, file.string() + " is not a regular file" };
    }
    std::string bytes;
    // Spares reading a file already known to be too big. With a limit of 100, a size of 100 passes
    // and 101 does not.
    bool tooLarge = static_cast<std::uintmax_t>(info.st_size) > limit;
    while (!tooLarge) {
        char buffer[16384];
        ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int saved = errno;
            close(descriptor);
            return { Outcome::unreadable, {}, file.string() + ": " + std::strerror(saved) };
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // A file that grows while it is read stops at the limit too.
        tooLarge = bytes.size() > limit;
    }
    close(descriptor);
    if (tooLarge)
        return { Outcome::tooLarge, {}, {} };
    return { Outcome::read, std::move(bytes), {} };
}

bool writeAll(int descriptor, std::string_view bytes)
{
    // Each pass drops what was accepted: if 10 bytes are offered and 4 taken, the next write
    // starts at the fifth.
    while (!bytes.empty()) {
        ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        // A write of zero bytes sets no errno, so one is supplied for callers that report it, and
        // the loop cannot spin forever.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

Result<void> ensureDirectory(std::filesystem::path const& folder, mode_t mode)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return {};
    // Parents come first, outermost before innermost. The recursion ends at an existing folder, at
    // the root, which is its own parent, or at a relative path's first part, whose parent is
    // empty.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto parent = ensureDirectory(folder.parent_path(), 0700); !parent)
            return parent;
    }
    // Another process may create the folder after the check above, so EEXIST counts as success.
    // The umask can still take bits away from the mode.
    if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        return Error { "Could not create " + folder.string() + ": " + std::strerror(errno) };
    return {};
}

Result<void> writeFileAtomically(std::filesystem::path const& file, std::string const& content, mode_t mode)
{
    if (auto folder = ensureDirectory(file.parent_path()); !folder)
        return folder;
    // mkostemp replaces the six X's in place, so from here on this string holds the real temporary
    // name that rename and unlink need.
    std::string temporary = file.string() + ".XXXXXX";
    int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0)
        return Error { "Could not write " + file.string() + ": " + std::strerror(errno) };
    // mkostemp creates the file 0600; a wider mode is set on the descriptor before any content exists.
    if (mode != 0600)
        fchmod(descriptor, mode);
    if (!writeAll(descriptor, content)) {
        int saved = errno;
        close(descriptor);
        unlink(temporary.c_str());
        return Error { "Could not write " + file.string() + ": " + std::strerror(saved) };
    }
    // The content must reach the disk before the rename; otherwise a crash could leave the
    // target's name on an incomplete file.
    if (fsync(descriptor) != 0 || close(descriptor) != 0) {
        int saved = errno;
        unlink(temporary.c_str());
        return Error { "Could not write " + file.string() + ": " + std::strerror(saved) };
    }
    if (rename(temporary.c_str(), file.c_str()) != 0) {
        int saved = errno;
        unlink(temporary.c_str());
        return Error { "Could not write " + file.string() + ": " + std::strerror(saved) };
    }
    return {};
}

Result<void> ensurePrivateFolder(std::filesystem::path const& folder)
{
    if (auto made = ensureDirectory(folder, 0700); !made)
        return made;
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0)
        return Error { "Could not use " + folder.string() + ": " + std::strerror(errno) };
    // Needed although ensureDirectory succeeded, since it also accepts EEXIST when something other
    // than a folder has the name.
    if (!S_ISDIR(status.st_mode))
        return Error { folder.string() + " is not a folder" };
    if ((status.st_mode & 077) == 0)
        return {};
    // Only a folder of this user's is changed; another's is not the app's to change, and so it
    // stays open to others.
    if (status.st_uid != geteuid())
        return Error { "Could not make " + folder.string() + " private: it belongs to another user" };
    // The mask clears group and other permissions but keeps the owner's and the special bits: 0750
    // becomes 0700, 01777 becomes 01700.
    if (chmod(folder.c_str(), status.st_mode & 07700) != 0)
        return Error { "Could not make " + folder.string() + " private: " + std::strerror(errno) };
    return {};
}

Result<std::filesystem::path> keepAside(std::filesystem::path const& file,
    std::function<std::filesystem::path(int number)> const& nameFor)
{
    for (int number = 1; number < 10000; ++number) {
        auto copy = nameFor(number);
        // Only a taken name leads to another try: with the first two in use, the third is
        // returned. Other errors, such as a missing source or a name on another filesystem, would
        // not go away with a new number and end the search.
        if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0)
            return copy;
        if (errno != EEXIST)
            return Error { std::strerror(errno) };
    }
    return Error { "every name for a kept copy is taken" };
}

} // namespace vantrel
