#include "core/engine/EngineLog.h"

#include "core/runtime/Files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantrel {

namespace {

constexpr int writeFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;

// Opens the log file in its folder: a link at its path is refused (ELOOP), and so is anything but
// a regular file (a planted FIFO would otherwise block the open).
int openLogFile(int folder, std::string const& name, int extraFlags)
{
    int file = openat(folder, name.c_str(), writeFlags | O_CREAT | O_NONBLOCK | extraFlags, 0600);
    if (file < 0)
        return -1;
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(file);
        errno = EINVAL;
        return -1;
    }
    fcntl(file, F_SETFL, O_APPEND);
    return file;
}

// The last `count` bytes of the file at `path`, or nothing when it cannot be read.
std::optional<std::string> readEnd(std::filesystem::path const& path, std::size_t count)
{
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return std::nullopt;
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(file);
        return std::nullopt;
    }
    off_t size = status.st_size;
    off_t from = size > static_cast<off_t>(count) ? size - static_cast<off_t>(count) : 0;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size - from));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = pread(file, bytes.data() + filled, bytes.size() - filled, from + static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(file);
            return std::nullopt;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    close(file);
    return bytes;
}

} // namespace

Result<std::unique_ptr<EngineLog>> EngineLog::open(std::filesystem::path const& file, std::uint64_t limit)
{
    auto const parent = file.parent_path();
    if (auto made = ensureDirectory(parent, 0700); !made)
        return Error { made.error() };
    int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        int error = errno;
        if (error == ELOOP || error == ENOTDIR)
            return Error { "the log's folder " + parent.string() + " is a symbolic link, which the app does not write through" };
        return Error { std::strerror(EACCES) };
    }
    std::string name = file.filename().string();
    int descriptor = openLogFile(folder, name, 0);
    if (descriptor < 0) {
        int error = errno;
        close(folder);
        if (error == ELOOP)
            return Error { "the log " + file.string() + " is a symbolic link, which the app does not write through" };
        if (error == EINVAL)
            return Error { "the log " + file.string() + " is not a regular file" };
        // As a file the app may not write, whatever the cause.
        return Error { std::strerror(EACCES) };
    }
    return std::unique_ptr<EngineLog>(new EngineLog(folder, descriptor, std::move(name), limit));
}

EngineLog::~EngineLog()
{
    close(m_file);
    close(m_folder);
}

std::filesystem::path EngineLog::olderPart(std::filesystem::path const& file)
{
    return file.parent_path() / (file.filename().string() + ".1");
}

bool EngineLog::rotate()
{
    // A rename replaces whatever is at the older part's path, a link too, and follows nothing.
    if (renameat(m_folder, m_name.c_str(), m_folder, (m_name + ".1").c_str()) != 0)
        return false;
    int fresh = openLogFile(m_folder, m_name, O_EXCL);
    if (fresh < 0 && errno == EEXIST)
        fresh = openLogFile(m_folder, m_name, 0);
    if (fresh < 0)
        return false;
    close(m_file);
    m_file = fresh;
    return true;
}

bool EngineLog::append(std::string_view bytes)
{
    if (bytes.size() > m_limit)
        bytes.remove_prefix(bytes.size() - m_limit);
    struct stat status {};
    if (fstat(m_file, &status) != 0)
        return false;
    auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > 0 && size + bytes.size() > m_limit && !rotate()) {
        // Without an older part the limit still holds: the log starts again.
        if (ftruncate(m_file, 0) != 0)
            return false;
    }
    return writeAll(m_file, bytes);
}

std::optional<std::string> readLogTail(std::filesystem::path const& file, std::size_t count)
{
    auto newest = readEnd(file, count);
    // Between moving the log aside and creating the next one, the older part is all there is.
    if (!newest)
        return readEnd(EngineLog::olderPart(file), count);
    if (newest->size() < count) {
        if (auto older = readEnd(EngineLog::olderPart(file), count - newest->size()))
            newest->insert(0, *older);
    }
    return newest;
}

Result<std::unique_ptr<LogPump>> LogPump::start(std::unique_ptr<EngineLog> log)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return Error { std::strerror(errno) };
    int cancel = eventfd(0, EFD_CLOEXEC);
    if (cancel < 0) {
        int error = errno;
        close(ends[0]);
        close(ends[1]);
        return Error { std::strerror(error) };
    }
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    return std::unique_ptr<LogPump>(new LogPump(std::move(log), ends[1], ends[0], cancel));
}

LogPump::LogPump(std::unique_ptr<EngineLog> log, int input, int output, int cancel)
    : m_log(std::move(log))
    , m_input(input)
    , m_output(output)
    , m_cancel(cancel)
{
    m_thread = std::thread([this] { run(); });
}

LogPump::~LogPump()
{
    closeInput();
    uint64_t one = 1;
    [[maybe_unused]] auto written = write(m_cancel, &one, sizeof one);
    m_thread.join();
    close(m_output);
    close(m_cancel);
}

void LogPump::closeInput()
{
    if (m_input >= 0)
        close(m_input);
    m_input = -1;
}

void LogPump::run()
{
    char buffer[65536];
    pollfd watched[2] = { { m_output, POLLIN, 0 }, { m_cancel, POLLIN, 0 } };
    bool cancelled = false;
    // Once the pump is going, what is already there is taken, but a writer that goes on cannot
    // hold it up for longer than this.
    std::size_t leftToDrain = 1 << 20;
    for (;;) {
        if (cancelled && leftToDrain == 0)
            return;
        if (!cancelled && poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        cancelled = cancelled || watched[1].revents != 0;
        ssize_t got = read(m_output, buffer, sizeof buffer);
        if (got > 0) {
            if (cancelled)
                leftToDrain -= std::min(leftToDrain, static_cast<std::size_t>(got));
            // A log that cannot be written loses the output, never the engine: it is still drained.
            m_log->append(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // End of file: every writer is gone. Nothing more for now: wait, unless the pump is going.
        if (got == 0 || cancelled)
            return;
    }
}

} // namespace vantrel
