/*
 * Reads the start of a file within fixed limits and turns it into something a preview can show: a
 * table, a text, or a kind and a type description. Content is reached through openRegularFile,
 * which hands an OpenFile to readPrefix; that returns the first bytes and whether they are the
 * whole file. readTable and readText build on that prefix and record what was cut or left out, and
 * the two footer functions turn those records into sentences. kindOf picks the form of preview,
 * trying the name first and the content last.
 */
#include "core/services/Preview.h"

#include "core/runtime/Text.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace vantrel::preview {

namespace {

std::string lowercaseExtension(std::filesystem::path const& file)
{
    // Includes the dot: "DATA.CSV" gives ".csv", and a name without an extension gives an empty
    // string.
    auto extension = file.extension().string();
    // The unsigned parameter matters, since tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension;
}

std::string contentType(std::filesystem::path const& file)
{
    // No data is passed, so the guess rests on the name alone and the file is not opened.
    g_autofree char* guessed = g_content_type_guess(file.c_str(), nullptr, 0, nullptr);
    g_autofree char* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
    return mime ? mime : "application/octet-stream";
}

char const* nameOfKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

Error notRegular(mode_t mode)
{
    std::string kind = nameOfKind(mode);
    // For a folder this builds "This is a folder, not a file, so it cannot be previewed."
    if (kind.starts_with("a "))
        kind = "is " + kind + ", not a file";
    return Error { "This " + kind + ", so it cannot be previewed." };
}

// Cuts a value back to at most `limit` bytes, ending on a whole character.
void cutToCharacter(std::string& bytes, std::size_t limit)
{
    if (bytes.size() <= limit)
        return;
    std::size_t end = limit;
    // Bytes of the form 10xxxxxx continue a character. With a limit of 4, "abcé" has 5 bytes and
    // byte 4 is the second half of "é", so the end steps back to 3 and "abc" is left.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.resize(end);
}

std::string grouped(std::uintmax_t number)
{
    // The locale's digit grouping ("12,345" in English), as the rest of the desktop shows counts.
    g_autofree char* text = g_strdup_printf("%'ju", number);
    return text;
}

std::string shownSize(std::uintmax_t bytes)
{
    g_autofree char* text = g_format_size(bytes);
    return text;
}

} // namespace

OpenFile::~OpenFile()
{
    // A moved-from object holds -1, so the descriptor is closed only once.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

Result<std::string> OpenFile::read(std::size_t limit, std::uintmax_t offset) const
{
    // Room for the whole file up front when it is small; a file that grows while it is read is still
    // read up to the limit.
    std::uintmax_t left = m_size > offset ? m_size - offset : 0;
    std::string bytes;
    // The extra byte lets the end of the file be seen without growing the buffer: 100,000 bytes
    // get room for 100,001, the first read fills 100,000 and the next returns 0. The 64 KiB floor
    // serves files whose reported size is too small.
    bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(limit, std::max<std::uintmax_t>(left + 1, 1 << 16))));
    std::size_t filled = 0;
    while (filled < limit) {
        // Reached only when the file held more than its size promised; doubling stops at the
        // limit.
        if (filled == bytes.size())
            bytes.resize(std::min(limit, bytes.size() * 2));
        // pread leaves the descriptor's own position alone, so reads at different offsets do not
        // disturb one another. It may return less than asked, hence the loop.
        auto count = ::pread(m_descriptor, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(offset + filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Error { std::string("The file could not be read: ") + std::strerror(errno) + "." };
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    // Drops the unused room, which would otherwise show up as NUL bytes.
    bytes.resize(filled);
    return bytes;
}

Result<OpenFile> openRegularFile(std::filesystem::path const& file)
{
    // Looked at before opening, so that opening a device has no effect of its own; and again after,
    // since the path may have changed in between. Without O_NONBLOCK, opening a FIFO would wait for
    // a writer.
    struct stat before { };
    if (::stat(file.c_str(), &before) != 0)
        return Error { std::string("The file could not be opened: ") + std::strerror(errno) + "." };
    if (!S_ISREG(before.st_mode))
        return notRegular(before.st_mode);
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return Error { std::string("The file could not be opened: ") + std::strerror(errno) + "." };
    struct stat after { };
    if (::fstat(descriptor, &after) != 0 || !S_ISREG(after.st_mode)) {
        ::close(descriptor);
        return notRegular(after.st_mode);
    }
    // From here the OpenFile owns the descriptor. The size comes from the opened file, not from
    // the earlier look at the path.
    return OpenFile(descriptor, static_cast<std::uintmax_t>(after.st_size));
}

// Walks the bytes once as a small state machine. Rows and columns past the limits are still
// counted but not stored, so memory stays bounded while the footer can name the totals.
Table parseTable(std::string_view bytes, char separator, bool complete, TableLimits const& limits)
{
    Table table;
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);

    std::vector<std::string> row;
    std::string field;
    std::size_t fieldsInRow = 0;
    bool quoted = false;
    // True once the current field has a character or an opening quote. It tells a quote that opens
    // a field from one in the middle, and an empty quoted field from no field at all.
    bool fieldStarted = false;
    bool keepingRows = true;
    auto add = [&](char character) {
        // A byte or three past the limit, so the cut can end on a whole character.
        if (keepingRows && fieldsInRow < limits.columns && field.size() <= limits.cellBytes + 3)
            field += character;
        fieldStarted = true;
    };
    auto endField = [&] {
        if (keepingRows && fieldsInRow < limits.columns) {
            // Repaired first: a replaced byte takes three. Most values need no repair, and checking
            // them costs far less than copying each one through the repair.
            bool valid = g_utf8_validate_len(field.data(), field.size(), nullptr);
            // A repair can make the value longer, which is why both lengths are compared with the
            // limit below.
            auto cell = valid ? field : decodeUTF8(field);
            if (field.size() > limits.cellBytes || cell.size() > limits.cellBytes) {
                cutToCharacter(cell, limits.cellBytes);
                table.cellsCut = true;
            }
            row.push_back(std::move(cell));
        }
        ++fieldsInRow;
        field.clear();
        fieldStarted = false;
    };
    bool headerSeen = false;
    auto endRow = [&] {
        endField();
        table.columnsRead = std::max(table.columnsRead, fieldsInRow);
        if (keepingRows) {
            table.columns = std::max(table.columns, row.size());
            table.rows.push_back(std::move(row));
        }
        // The first row is the header and is not counted.
        if (headerSeen)
            ++table.rowsRead;
        headerSeen = true;
        // The header takes one place, so `<=` is right: with a limit of 1000, storing goes on
        // until 1001 rows are held.
        keepingRows = table.rows.size() <= limits.rows;
        // The row may have been moved from, and must be empty before it is used again.
        row.clear();
        fieldsInRow = 0;
    };

    for (std::size_t at = 0; at < bytes.size(); ++at) {
        char character = bytes[at];
        if (quoted) {
            if (character != '"')
                add(character);
            else if (at + 1 < bytes.size() && bytes[at + 1] == '"')
                add(bytes[++at]);
            else
                quoted = false;
        } else if (character == '"' && !fieldStarted) {
            // Inside an unquoted field a quote is an ordinary character, so 5"x stays as it is.
            quoted = fieldStarted = true;
        } else if (character == separator) {
            endField();
        } else if (character == '\n') {
            endRow();
        } else if (character == '\r') {
            // CRLF must end one row, not two.
            if (at + 1 < bytes.size() && bytes[at + 1] == '\n')
                ++at;
            endRow();
        } else {
            add(character);
        }
    }
    // After a final line break all four are false, so no empty row is added. The field count
    // covers a row past the limits, whose cells are not stored.
    bool rowOpen = fieldStarted || !field.empty() || !row.empty() || fieldsInRow > 0;
    // The last row of a prefix may go on past it. It is shown only when no whole row came before it
    // (one long value may fill the prefix), and then as cut short.
    if (rowOpen && (complete || table.shownRows() == 0)) {
        if (!complete)
            table.cellsCut = true;
        endRow();
    }
    table.wholeFileRead = complete;
    table.bytesRead = bytes.size();
    return table;
}

namespace {

// The first bytes of a regular file, and whether they are all of it.
struct Prefix {
    std::string bytes;
    bool complete = true;
    std::uintmax_t fileSize = 0;
};

Result<Prefix> readPrefix(std::filesystem::path const& file, std::size_t limit)
{
    auto opened = openRegularFile(file);
    if (!opened)
        return Error { opened.error() };
    auto bytes = opened->read(limit);
    if (!bytes)
        return Error { bytes.error() };
    // A full read alone does not show whether more follows: a file of exactly the limit is
    // complete by its size.
    bool complete = bytes->size() < limit || opened->size() <= limit;
    // A file that grew while it was read may have given more bytes than its recorded size.
    auto size = std::max<std::uintmax_t>(opened->size(), bytes->size());
    return Prefix { std::move(*bytes), complete, size };
}

} // namespace

Result<Table> readTable(std::filesystem::path const& file, TableLimits const& limits)
{
    auto prefix = readPrefix(file, limits.bytes);
    if (!prefix)
        return Error { prefix.error() };
    bool tabs = lowercaseExtension(file) == ".tsv" || contentType(file) == "text/tab-separated-values";
    auto table = parseTable(prefix->bytes, tabs ? '\t' : ',', prefix->complete, limits);
    // parseTable sees only the prefix, so the file's size is filled in here.
    table.fileSize = prefix->fileSize;
    return table;
}

std::string tableFooter(Table const& table)
{
    std::vector<std::string> parts;
    bool rowsLeftOut = table.shownRows() < table.rowsRead;
    // With 1000 of 5000 rows shown, a whole file gives "of 5,000 rows"; a prefix gives "of at
    // least", since the rest was not counted. The size is named only when no counted row was left
    // out.
    if (rowsLeftOut && table.wholeFileRead)
        parts.push_back("The first " + grouped(table.shownRows()) + " of " + grouped(table.rowsRead) + " rows.");
    else if (rowsLeftOut)
        parts.push_back("The first " + grouped(table.shownRows()) + " of at least " + grouped(table.rowsRead) + " rows.");
    else if (!table.wholeFileRead)
        parts.push_back("The first " + shownSize(table.bytesRead) + " of " + shownSize(table.fileSize) + ".");
    if (table.columns < table.columnsRead)
        parts.push_back("The first " + grouped(table.columns) + " of " + grouped(table.columnsRead) + " columns.");
    if (table.cellsCut)
        parts.push_back("Long values are cut short.");
    std::string footer;
    for (auto const& part : parts)
        footer += (footer.empty() ? "" : " ") + part;
    return footer;
}

Result<Text> readText(std::filesystem::path const& file, TextLimits const& limits)
{
    auto prefix = readPrefix(file, limits.bytes);
    if (!prefix)
        return Error { prefix.error() };
    auto& bytes = prefix->bytes;
    Text text;
    text.bytesRead = bytes.size();
    text.wholeFileRead = prefix->complete;
    // NUL is valid UTF-8 as a code point, yet marks binary content; checking it first also keeps
    // it out of the validation below.
    if (bytes.find('\0') != std::string::npos)
        return Error { "The file holds no text." };
    char const* end = nullptr;
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), &end)) {
        // A character cut by the limit is fine; anything else is no text.
        auto valid = static_cast<std::size_t>(end - bytes.data());
        // A UTF-8 character has at most 4 bytes, so one cut by the limit leaves 1 to 3 behind.
        // Four or more bytes after the valid part mean a real error, as does any leftover in a
        // whole file.
        if (text.wholeFileRead || bytes.size() - valid >= 4)
            return Error { "The file holds no text." };
        bytes.resize(valid);
    }

    text.text.reserve(bytes.size());
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto lineEnd = bytes.find('\n', start);
        auto stop = lineEnd == std::string::npos ? bytes.size() : lineEnd;
        std::string line = bytes.substr(start, stop - start);
        if (line.size() > limits.lineBytes) {
            cutToCharacter(line, limits.lineBytes);
            // The mark is added after the cut, so a shortened line may exceed the limit by its
            // three bytes.
            line += "…";
            text.linesCut = true;
        }
        text.text += line;
        // Stopping here avoids adding a line break that the file does not end with.
        if (lineEnd == std::string::npos)
            break;
        text.text += '\n';
        start = lineEnd + 1;
    }
    return text;
}

std::string textFooter(Text const& text)
{
    std::string footer;
    if (!text.wholeFileRead)
        footer = "The first " + shownSize(text.bytesRead) + ".";
    if (text.linesCut)
        footer += std::string(footer.empty() ? "" : " ") + "Long lines are cut short.";
    return footer;
}

Result<Kind> kindOf(std::filesystem::path const& file)
{
    // Opened first so that a folder or an unreadable file is an error, whatever its name says.
    auto opened = openRegularFile(file);
    if (!opened)
        return Error { opened.error() };
    auto extension = lowercaseExtension(file);
    auto mime = contentType(file);
    if (extension == ".csv" || extension == ".tsv" || mime == "text/csv" || mime == "text/tab-separated-values")
        return Kind::table;
    if (mime.starts_with("image/"))
        return Kind::image;
    // Only the first 4096 bytes are tried. A failure of any sort means details, while an empty
    // file counts as text.
    return readText(file, { .bytes = 4096 }) ? Kind::text : Kind::details;
}

std::string typeDescription(std::filesystem::path const& file)
{
    g_autofree char* guessed = g_content_type_guess(file.c_str(), nullptr, 0, nullptr);
    g_autofree char* description = guessed ? g_content_type_get_description(guessed) : nullptr;
    std::string mime = contentType(file);
    // Without a description the MIME type stands alone, which also ensures that the string has a
    // first character to capitalize.
    if (!description || !*description)
        return mime;
    std::string shown = description;
    shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    return shown + " (" + mime + ")";
}

} // namespace vantrel::preview
