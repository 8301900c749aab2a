#pragma once

#include "core/runtime/Result.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vantrel {

// The engine log, written by the app alone: it is kept within a fixed size by moving the older part
// to "<name>.1" (replacing the one before), so the disk never fills and the newest lines stay in the
// log itself. A symbolic link at the log's path, at "<name>.1" or at its folder is refused, never
// followed: it could make the app append the engine's output to any file the user may write.
class EngineLog {
public:
    static constexpr std::uint64_t largest = 16 * 1024 * 1024;

    // Opens (creating it 0600 when missing) the log for appending; creates its folder 0700.
    static Result<std::unique_ptr<EngineLog>> open(std::filesystem::path const& file, std::uint64_t limit = largest);
    ~EngineLog();
    EngineLog(EngineLog const&) = delete;
    EngineLog& operator=(EngineLog const&) = delete;

    // Appends, moving the log aside first when the bytes would take it past the limit. False when
    // the log cannot be written.
    bool append(std::string_view bytes);

    static std::filesystem::path olderPart(std::filesystem::path const& file);

private:
    EngineLog(int folder, int file, std::string name, std::uint64_t limit)
        : m_folder(folder)
        , m_file(file)
        , m_name(std::move(name))
        , m_limit(limit)
    {
    }
    bool rotate();

    int m_folder;
    int m_file;
    std::string m_name;
    std::uint64_t m_limit;
};

// The last `count` bytes of the log, taken from the end of its older part where the log itself is
// shorter; nothing when neither can be read.
std::optional<std::string> readLogTail(std::filesystem::path const& file, std::size_t count);

// Carries what the engine prints into the log: the engine writes to a pipe, and a thread of the app
// appends what arrives, so the size limit holds however fast the engine writes. The thread ends when
// every writer has closed the pipe, or, when the pump goes, after taking what is already there.
class LogPump {
public:
    static Result<std::unique_ptr<LogPump>> start(std::unique_ptr<EngineLog> log);
    ~LogPump();
    LogPump(LogPump const&) = delete;
    LogPump& operator=(LogPump const&) = delete;

    // The pipe's end for the engine's standard output and error; close it once the engine has it.
    int input() const { return m_input; }
    void closeInput();

private:
    LogPump(std::unique_ptr<EngineLog> log, int input, int output, int cancel);
    void run();

    std::unique_ptr<EngineLog> m_log;
    int m_input;
    int m_output;
    int m_cancel;
    std::thread m_thread;
};

} // namespace vantrel
