#include "core/services/Preview.h"

#include "core/runtime/Text.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace vantrel::preview {

namespace {

std::string lowercaseExtension(std::filesystem::path const& file)
{
    auto extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension;
}

std::string contentType(std::filesystem::path const& file)
{
    g_autofree char* guessed = g_content_type_guess(file.c_str(), nullptr, 0, nullptr);
    g_autofree char* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
    return mime ? mime : "application/octet-stream";
}

std::string readPrefix(std::filesystem::path const& file, std::size_t limit)
{
    std::ifstream stream(file, std::ios::binary);
    std::string bytes(limit, '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
    return bytes;
}

} // namespace

Kind kindOf(std::filesystem::path const& file)
{
    auto extension = lowercaseExtension(file);
    auto mime = contentType(file);
    if (extension == ".csv" || extension == ".tsv" || mime == "text/csv" || mime == "text/tab-separated-values")
        return Kind::table;
    if (mime.starts_with("image/"))
        return Kind::image;
    return readText(file, 4096) ? Kind::text : Kind::details;
}

Table readTable(std::filesystem::path const& file, std::size_t rowLimit)
{
    char const separator = lowercaseExtension(file) == ".tsv" ? '\t' : ',';
    std::ifstream stream(file, std::ios::binary);
    Table table;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    bool fieldStarted = false;
    auto endField = [&] {
        row.push_back(decodeUTF8(field));
        field.clear();
        fieldStarted = false;
    };
    auto endRow = [&] {
        endField();
        table.rows.push_back(std::move(row));
        row.clear();
    };
    for (int next; (next = stream.get()) != EOF;) {
        char character = static_cast<char>(next);
        if (table.rows.size() == rowLimit) {
            table.truncated = true;
            return table;
        }
        if (quoted) {
            if (character == '"') {
                if (stream.peek() == '"')
                    field += static_cast<char>(stream.get());
                else
                    quoted = false;
            } else {
                field += character;
            }
        } else if (character == '"' && !fieldStarted) {
            quoted = fieldStarted = true;
        } else if (character == separator) {
            endField();
        } else if (character == '\n') {
            endRow();
        } else if (character == '\r' && stream.peek() == '\n') {
            // The line feed ends the row.
        } else {
            field += character;
            fieldStarted = true;
        }
    }
    if (fieldStarted || !field.empty() || !row.empty())
        endRow();
    return table;
}

std::optional<std::string> readText(std::filesystem::path const& file, std::size_t limit)
{
    auto bytes = readPrefix(file, limit);
    if (bytes.find('\0') != std::string::npos)
        return std::nullopt;
    char const* end = nullptr;
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), &end)) {
        // A character cut by the limit is fine; anything else is no text.
        auto valid = static_cast<std::size_t>(end - bytes.data());
        if (bytes.size() < limit || bytes.size() - valid >= 4)
            return std::nullopt;
        bytes.resize(valid);
    }
    return bytes;
}

std::string typeDescription(std::filesystem::path const& file)
{
    g_autofree char* guessed = g_content_type_guess(file.c_str(), nullptr, 0, nullptr);
    g_autofree char* description = guessed ? g_content_type_get_description(guessed) : nullptr;
    std::string mime = contentType(file);
    if (!description || !*description)
        return mime;
    std::string shown = description;
    shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    return shown + " (" + mime + ")";
}

} // namespace vantrel::preview
