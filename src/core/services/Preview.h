#pragma once

#include "core/runtime/Result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::preview {

// How the preview window shows a file.
enum class Kind { image, table, text, details };

// A regular file opened for reading, closed with this value. Opening never waits: anything that is
// not a regular file (a FIFO, a device, a socket, a folder) is refused before its content is touched,
// since a FIFO would otherwise hold the reader until some writer comes.
class OpenFile {
public:
    OpenFile(int descriptor, std::uintmax_t size)
        : m_descriptor(descriptor)
        , m_size(size)
    {
    }
    OpenFile(OpenFile&& other) noexcept
        : m_descriptor(std::exchange(other.m_descriptor, -1))
        , m_size(other.m_size)
    {
    }
    OpenFile& operator=(OpenFile&&) = delete;
    OpenFile(OpenFile const&) = delete;
    ~OpenFile();

    int descriptor() const { return m_descriptor; }
    std::uintmax_t size() const { return m_size; }

    // Up to `limit` bytes from `offset` on; fewer at the end of the file.
    Result<std::string> read(std::size_t limit, std::uintmax_t offset = 0) const;

private:
    int m_descriptor;
    std::uintmax_t m_size;
};

[[nodiscard]] Result<OpenFile> openRegularFile(std::filesystem::path const& file);

// What a preview reads at most. Whatever the file holds, a preview costs no more than these.
struct TableLimits {
    std::size_t rows = 1000; // below the header row
    std::size_t columns = 500;
    std::size_t bytes = 4 << 20; // read from the file's start
    std::size_t cellBytes = 4096; // kept of each value, cut back to a whole character
};

struct Table {
    std::vector<std::vector<std::string>> rows; // the first row is the header
    std::size_t columns = 0; // the widest row kept, up to the column limit
    std::size_t columnsRead = 0; // the widest row in what was read
    std::size_t rowsRead = 0; // rows below the header in what was read, kept or not
    bool wholeFileRead = true; // otherwise the file goes on past what was read
    bool cellsCut = false; // some value was longer than the cell limit
    std::uintmax_t bytesRead = 0;
    std::uintmax_t fileSize = 0;

    std::size_t shownRows() const { return rows.empty() ? 0 : rows.size() - 1; }
};

// Parses CSV (',') or TSV ('\t') as a CSV library would: quoted fields may hold separators, line
// breaks and doubled quotes; lines end with LF, CRLF or a lone CR; a leading byte order mark is no
// part of the first field. Invalid UTF-8 is replaced. `complete` says the bytes are the whole file.
Table parseTable(std::string_view bytes, char separator, bool complete, TableLimits const& limits = {});

// The table at the start of a CSV or TSV file (the separator by the file's type).
Result<Table> readTable(std::filesystem::path const& file, TableLimits const& limits = {});

// The line under a table that says what it leaves out (rows, columns, the rest of the file, the
// end of long values); empty when it shows the whole file.
std::string tableFooter(Table const& table);

struct TextLimits {
    std::size_t bytes = 1 << 20;
    // Longer lines are cut here: laying out one line of a megabyte takes a text view a noticeable
    // moment on the main thread, and nobody reads that far to the right in a preview.
    std::size_t lineBytes = 2000;
};

struct Text {
    std::string text;
    bool wholeFileRead = true;
    bool linesCut = false;
    std::uintmax_t bytesRead = 0;
};

// The file's first bytes as text, cut back to a whole character; an error when they hold a NUL or
// invalid UTF-8, or when the file cannot be read.
Result<Text> readText(std::filesystem::path const& file, TextLimits const& limits = {});

// The line under a text that says what it leaves out; empty when it shows the whole file.
std::string textFooter(Text const& text);

// By the file's type and, for text, by its first bytes: no NUL and valid UTF-8. Reads the file, so
// it runs off the main thread; an error when the file cannot be previewed at all.
Result<Kind> kindOf(std::filesystem::path const& file);

// The file's type as the desktop names it ("CSV document"), and its MIME type. From the name only.
std::string typeDescription(std::filesystem::path const& file);

} // namespace vantrel::preview
