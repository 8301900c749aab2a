/*
 * Carries out the administrator's half of an update, from the command line to the exit status.
 * runUpdateInstallationIfAsked checks the arguments, then protectedBundleKeys loads the signing
 * keys before the package is touched. installVerifiedCopy copies the package into a fresh folder,
 * has that copy verified and hands it to the installCopy callback, here installWithPackageManager.
 * The order matters: only the copy is verified and installed, and the file the user's side wrote
 * is not read again after the copying. Each step's failure becomes a status and a message, and the
 * status is what the caller gets back.
 */
#include "core/app/updates/UpdateInstaller.h"

#include "core/platform/BundleInfo.h"
#include "core/runtime/Files.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

// POSIX leaves it to the program to declare this; posix_spawn below passes it on to the child.
extern char** environ;

namespace vantrel {

namespace {

// Reads errno as the failed call left it, so use it straight after that call, before another one
// can change the value.
std::string systemError(std::string const& what)
{
    return what + " (" + std::strerror(errno) + ")";
}

// Closes the descriptor when it goes.
struct Descriptor {
    int value = -1;
    // Takes ownership of what open() returned. A failed open's -1 may be stored too: callers test
    // `value`, and the destructor skips it.
    explicit Descriptor(int opened)
        : value(opened)
    {
    }
    // Two owners would close the same number twice, and by the second time it could belong to
    // another file.
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;
    ~Descriptor()
    {
        if (value >= 0)
            ::close(value);
    }
};

// Only its owner may change what a folder or file holds. A sticky folder (/tmp) lets others add
// entries but not rename or remove anyone else's, so it protects what root made in it.
bool writableByOthers(struct stat const& status)
{
    // A folder of mode 0775 counts as writable by others and one of mode 1777 does not; a file of
    // mode 0664 does, since the sticky bit excuses folders alone.
    bool others = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return others && !(S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX));
}

// The folder the copies go in: made when missing, then used only while it is a real folder of
// the user running this that no one else may write to.
Result<void> prepareCopiesFolder(std::filesystem::path const& folder)
{
    // Open to all for reading, so the package manager's unprivileged helper reaches the copies.
    if (auto made = ensureDirectory(folder.parent_path(), 0755); !made)
        return Error { "the folder for verified updates could not be made: " + made.error() };
    if (auto made = ensureDirectory(folder, 0755); !made)
        return Error { "the folder for verified updates could not be made: " + made.error() };
    struct stat status {};
    // lstat rather than stat, so a link standing in the folder's place is seen as a link and fails
    // the S_ISDIR test.
    if (::lstat(folder.c_str(), &status) != 0)
        return Error { systemError("the folder for verified updates could not be read") };
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || writableByOthers(status))
        return Error { folder.string() + " is not a folder that only this user can write" };
    return {};
}

// Copies exactly `length` bytes, going on after interruptions and short reads.
bool copyBytes(int from, int to, std::uint64_t length)
{
    char buffer[64 * 1024];
    while (length > 0) {
        // Asks for no more than is still owed: 150000 bytes are read in pieces of at most 65536,
        // 65536 and 18928, and anything appended to the file stays unread.
        ssize_t got = ::read(from, buffer, std::min<std::uint64_t>(sizeof buffer, length));
        if (got < 0 && errno == EINTR)
            continue;
        // The end of the file before `length` bytes is a failure, just as a read error is.
        if (got <= 0)
            return false;
        if (!writeAll(to, std::string_view(buffer, static_cast<size_t>(got))))
            return false;
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace

InstallationOutcome installVerifiedCopy(VerifiedInstallation const& installation)
{
    // A named pipe does not block the opening and a link is not followed: the package is a file
    // the user's side wrote, of the length the feed gave.
    Descriptor source(::open(installation.package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (source.value < 0)
        return { InstallStatus::notVerified, systemError("the downloaded update could not be opened") };
    // Asks the open descriptor, not the path, so the answers concern the very file that is copied
    // below.
    struct stat status {};
    if (::fstat(source.value, &status) != 0 || !S_ISREG(status.st_mode))
        return { InstallStatus::notVerified, "the downloaded update is not a regular file" };
    if (static_cast<std::uint64_t>(status.st_size) != installation.length)
        return { InstallStatus::notVerified, "the downloaded update is not as long as the update feed says" };

    if (auto prepared = prepareCopiesFolder(installation.copiesFolder); !prepared)
        return { InstallStatus::notCopied, prepared.error() };
    // mkdtemp writes the name it chose over the X's, so after the call `pattern` holds the new
    // folder's path.
    std::string pattern = (installation.copiesFolder / "install-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return { InstallStatus::notCopied, systemError("a folder for the verified update could not be made") };
    std::filesystem::path const folder = pattern;
    std::filesystem::path const copy = folder / "vantrel-studio-update.deb";
    // The file goes first, because rmdir removes only an empty folder. Every path after this point
    // must reach the call at the end.
    auto cleanUp = [&] {
        ::unlink(copy.c_str());
        ::rmdir(folder.c_str());
    };
    // Readable by all, so the package manager's unprivileged helper can read it too; written by root alone.
    ::chmod(folder.c_str(), 0755);

    // Starts out as installed; the steps below overwrite it only when they fail, so an untouched
    // status means the copy was verified.
    InstallationOutcome outcome;
    {
        // O_EXCL insists on creating the file itself, and O_RDWR lets the descriptor that was
        // written serve for the verification too. It is closed at the end of this block, before
        // the package manager opens the copy.
        Descriptor target(::open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (target.value < 0 || !copyBytes(source.value, target.value, installation.length)) {
            outcome = { InstallStatus::notCopied, systemError("the downloaded update could not be copied") };
        } else if (auto verified = verifyUpdateFile(target.value, installation.length, installation.signature, installation.keys); !verified) {
            outcome = { InstallStatus::notVerified, verified.error() };
        }
    }
    if (outcome.status == InstallStatus::installed) {
        // Without a callback nothing is installed, and the outcome is a usage error rather than a
        // success.
        int status = installation.installCopy ? installation.installCopy(copy) : InstallStatus::usage;
        if (status != 0)
            outcome = { status, "the package manager ended with status " + std::to_string(status) };
    }
    cleanUp();
    return outcome;
}

Result<std::vector<SigningKey>> protectedBundleKeys(std::filesystem::path const& infoFile)
{
    std::error_code error;
    // Resolves links first, so the walk below checks the folders that really lead to the file.
    auto real = std::filesystem::canonical(infoFile, error);
    if (error)
        return Error { infoFile.string() + " could not be found (" + error.message() + ")" };
    // For /usr/share/app/info.json this checks the file, /usr/share/app, /usr/share, /usr and then
    // /. The root is its own parent, so the break is what ends the loop.
    for (auto part = real;; part = part.parent_path()) {
        struct stat status {};
        if (::stat(part.c_str(), &status) != 0)
            return Error { systemError(part.string() + " could not be read") };
        if (status.st_uid != 0 || writableByOthers(status))
            return Error { part.string() + " may be changed by a user other than root, so its update keys are not trusted" };
        if (part == part.root_path())
            break;
    }
    Descriptor file(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // The size limit is tested before the buffer is allocated from that size.
    struct stat status {};
    if (file.value < 0 || ::fstat(file.value, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > 1024 * 1024)
        return Error { real.string() + " is not a readable file" };
    std::string text(static_cast<size_t>(status.st_size), '\0');
    if (::read(file.value, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return Error { systemError(real.string() + " could not be read") };
    // With exceptions turned off, malformed JSON gives a value that is not an object. That, a
    // missing key and a key that is not a string all end as an empty list, and so as the one error
    // below.
    auto info = nlohmann::json::parse(text, nullptr, false);
    auto key = info.is_object() ? info.find("UpdatePublicKey") : info.end();
    auto keys = key != info.end() && key->is_string() ? parseSigningKeys(key->get<std::string>()) : std::vector<SigningKey> {};
    if (keys.empty())
        return Error { real.string() + " holds no update public key" };
    return keys;
}

int installWithPackageManager(std::filesystem::path const& copy)
{
    // The administrator step's own search path, whatever the environment it was given.
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    // posix_spawn wants writable char pointers, so each argument lives in a string that outlasts
    // the call. The program is named by its full path, as posix_spawn does not search PATH.
    std::string program = "/usr/bin/apt-get";
    std::string install = "install";
    std::string yes = "--yes";
    std::string file = copy.string();
    char* arguments[] = { program.data(), install.data(), yes.data(), file.data(), nullptr };
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0)
        return InstallStatus::packageManagerMissing;
    int status = 0;
    // A signal may interrupt the wait while the child still runs, so only other errors end it.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return InstallStatus::packageManagerMissing;
    }
    // An exit status of 100 is returned as 100; a child killed by signal 9 gives 137, as a shell
    // would report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> runUpdateInstallationIfAsked(int argc, char** argv)
{
    if (argc < 2 || std::string_view(argv[1]) != installUpdateOption)
        return std::nullopt;
    auto say = [](std::string const& message) { std::fprintf(stderr, "vantrel-studio: %s\n", message.c_str()); };
    // Zero stands for a length that is missing or unreadable: "12x" stops at the x and is reset to
    // 0, so one test below covers every case.
    std::uint64_t length = 0;
    if (argc == 5) {
        std::string_view text(argv[3]);
        auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (failed != std::errc() || end != text.data() + text.size())
            length = 0;
    }
    // The count is tested first, so argv[2] is read only when it exists. A relative path would
    // depend on this process's working folder, which need not be the caller's.
    if (argc != 5 || length == 0 || !std::string_view(argv[2]).starts_with('/')) {
        say(std::string(installUpdateOption) + " takes the package's absolute path, its length and its signature");
        return InstallStatus::usage;
    }
    auto keys = protectedBundleKeys(BundleInfo::resourcesDirectory() / "info.json");
    if (!keys) {
        say(keys.error());
        return InstallStatus::keysUnprotected;
    }
    // copiesFolder keeps its default, the administrator's folder.
    VerifiedInstallation installation;
    installation.package = argv[2];
    installation.length = length;
    installation.signature = argv[4];
    installation.keys = std::move(*keys);
    installation.installCopy = installWithPackageManager;
    auto outcome = installVerifiedCopy(installation);
    if (outcome.status != InstallStatus::installed)
        say("the update was not installed: " + outcome.message);
    return outcome.status;
}

} // namespace vantrel
