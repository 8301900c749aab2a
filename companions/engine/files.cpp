/*
 * Reads and rewrites files through POSIX calls, and turns a failed file operation into a sentence
 * that starts with the path concerned. A rewrite resolves the links at the path, fills and flushes
 * a temporary file beside the real one, then renames it over the target. checkWritable resolves
 * links the same way, so a caller can ask beforehand about the very file a rewrite would replace.
 * Nothing is remembered between calls. The remaining helpers validate UTF-8 and look up the
 * environment and home folder, where an empty variable counts as unset.
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace fs = std::filesystem;

namespace {

std::string describe(const fs::path& path, int error)
{
    return path.string() + ": " + std::strerror(error);
}

// Follows symbolic links at `path` itself (not in its folders) to the file they finally name.
Result<fs::path> finalTarget(fs::path path)
{
    // A relative target counts from the link's own folder: /h/conf naming d/conf leads to
    // /h/d/conf. A name with nothing behind it is no link either, so a dangling link yields the
    // path still to be created. The bound of 32 hops ends a cycle with ELOOP.
    for (int hop = 0; hop < 32; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error)))
            return path;
        fs::path target = fs::read_symlink(path, error);
        if (error)
            return Failure { describe(path, error.value()) };
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return Failure { describe(path, ELOOP) };
}

// write() may accept only part of the bytes, so the rest is offered again until none is left. On
// false, errno still holds the reason, which the caller reads at once.
bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}

Result<std::optional<std::string>> readFileIfPresent(const fs::path& path)
{
    // Opened without blocking, so that a FIFO put where a file belongs cannot hold the engine in
    // open() for ever; only a regular file is read, so a device cannot feed it without end.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Only ENOENT means "no file". Any other error, such as a denied permission, is a failure,
        // so a caller cannot mistake an unreadable file for an absent one and write a fresh one
        // over it.
        if (errno == ENOENT)
            return std::optional<std::string> {};
        return Failure { describe(path, errno) };
    }
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close() may overwrite errno.
        int error = errno;
        ::close(fd);
        return Failure { describe(path, error) };
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Failure { path.string() + " is not a regular file" };
    }
    if (info.st_size > static_cast<off_t>(largestReadFile)) {
        ::close(fd);
        return Failure { path.string() + " is larger than " + std::to_string(largestReadFile >> 20) + " MiB" };
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int error = errno;
            ::close(fd);
            return Failure { describe(path, error) };
        }
        if (got == 0)
            break;
        // A file that grows while it is read stops at the same limit.
        if (content.size() + static_cast<size_t>(got) > largestReadFile) {
            ::close(fd);
            return Failure { path.string() + " is larger than " + std::to_string(largestReadFile >> 20) + " MiB" };
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return std::optional<std::string> { std::move(content) };
}

Result<Ok> writeFileAtomically(const fs::path& path, std::string_view content, mode_t newFileMode, ExistingMode existing)
{
    auto target = finalTarget(path);
    if (!target)
        return Failure { target.error() };
    const fs::path& file = target.value();

    // With ExistingMode::keep the old permission bits, including set-id and sticky, carry over; a
    // file that cannot be found gets newFileMode.
    mode_t mode = newFileMode;
    struct stat info { };
    if (existing == ExistingMode::keep && ::stat(file.c_str(), &info) == 0)
        mode = info.st_mode & 07777;

    // The same folder keeps both names on one file system, which rename() requires. mkostemp fills
    // in the X's in place, so this string then holds the real name for the later unlink and
    // rename.
    std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return Failure { describe(file.parent_path(), errno) };

    // Takes the error by value, so errno is read before close() and unlink() can change it.
    auto fail = [&](int error) -> Result<Ok> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return Failure { describe(file, error) };
    };
    // mkostemp creates the file with mode 0600; fchmod sets the wanted mode exactly, whatever the
    // umask.
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    if (!writeAll(fd, content))
        return fail(errno);
    if (::fsync(fd) != 0)
        return fail(errno);
    // Handled apart from fail(), which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return Failure { describe(file, error) };
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return Failure { describe(file, error) };
    }
    // The rename is only durable once the folder's entry is on disk too.
    int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return Ok {};
}

Result<Ok> checkWritable(const fs::path& path)
{
    auto target = finalTarget(path);
    if (!target)
        return Failure { target.error() };
    struct stat info { };
    if (::stat(target.value().c_str(), &info) != 0)
        return Ok {};
    // The owner's write bit, not access(): the superuser may write anything, but a file its owner
    // made read-only is still meant to stay as it is.
    if ((info.st_mode & S_IWUSR) == 0 || ::access(target.value().c_str(), W_OK) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return Failure { target.value().string() + " is read-only (mode " + mode + ")" };
    }
    return Ok {};
}

Result<Ok> createFolders(const fs::path& folder, mode_t mode)
{
    fs::path current;
    // Walks from the top down: /a/b tries /, /a and then /a/b. EEXIST lets folders already there
    // pass with their mode unchanged.
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), mode) == 0 || errno == EEXIST)
            continue;
        return Failure { describe(current, errno) };
    }
    std::error_code error;
    // EEXIST is also what mkdir gives for a plain file of that name, so the last part still has to
    // prove to be a folder.
    if (!fs::is_directory(folder, error))
        return Failure { describe(folder, ENOTDIR) };
    return Ok {};
}

std::optional<fs::path> homeDirectory()
{
    if (auto home = environmentValue("HOME"))
        return fs::path(*home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return fs::path(entry->pw_dir);
    return std::nullopt;
}

bool isValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length; 0 marks a stray continuation byte or an
        // impossible lead.
        size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        // The mask keeps the lead byte's payload. For C3 A9 the length is 2, the mask 0x1F and the
        // start 3; adding the next six bits, 0x29, gives 0xE9. C0 80 would give 0, below the 0x80
        // that two bytes must reach, and is refused.
        uint32_t point = length == 1 ? byte : byte & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 0x2)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and points past the last plane are not UTF-8.
        static constexpr uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

}
