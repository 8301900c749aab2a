#include "core/services/Bookmarks.h"

#include "core/runtime/Files.h"

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::bookmarks {

namespace {

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

std::optional<Identity> identityOf(std::filesystem::path const& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return Identity { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino) };
}

std::filesystem::path keptAside(std::filesystem::path const& file)
{
    std::filesystem::path candidate = file.string() + ".bad";
    for (int number = 2; ; ++number) {
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
            return candidate;
        candidate = file.string() + ".bad." + std::to_string(number);
    }
}

std::uint64_t bigEndian(std::string_view bytes)
{
    std::uint64_t value = 0;
    for (unsigned char byte : bytes)
        value = value << 8 | byte;
    return value;
}

// An XML property list's element nesting, counted without a parser. Comments, character data,
// processing instructions and declarations hold no elements and are passed over; a closing tag
// never counts below the top, so closing tags up front cannot pay for deeper nesting later.
bool xmlWithinLimits(std::string_view text)
{
    int depth = 0;
    std::size_t at = 0;
    auto skipPast = [&](std::string_view end, std::size_t from) {
        auto found = text.find(end, from);
        at = found == std::string_view::npos ? text.size() : found + end.size();
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        auto rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            skipPast("-->", at + 4);
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>", at + 9);
        } else if (rest.starts_with("<?")) {
            skipPast("?>", at + 2);
        } else if (rest.starts_with("<!")) {
            skipPast(">", at + 2);
        } else if (rest.starts_with("</")) {
            depth = std::max(depth - 1, 0);
            skipPast(">", at + 2);
        } else {
            auto end = text.find('>', at);
            if (end == std::string_view::npos)
                break;
            // "<data/>" opens nothing.
            if (text[end - 1] != '/' && ++depth > deepestNesting)
                return false;
            at = end + 1;
        }
    }
    return true;
}

// A binary property list's nesting: its objects are walked from the top one with a stack of our
// own. A reference outside the object table, nesting past the limit (a loop of references has no
// end) or more objects than the file could hold as a tree (shared references) fail.
bool binaryWithinLimits(std::string_view bytes)
{
    constexpr std::size_t header = 8;
    constexpr std::size_t trailerSize = 32;
    if (bytes.size() < header + trailerSize)
        return false;
    auto trailer = bytes.substr(bytes.size() - trailerSize);
    std::size_t const offsetSize = static_cast<unsigned char>(trailer[6]);
    std::size_t const referenceSize = static_cast<unsigned char>(trailer[7]);
    std::uint64_t const count = bigEndian(trailer.substr(8, 8));
    std::uint64_t const top = bigEndian(trailer.substr(16, 8));
    std::uint64_t const table = bigEndian(trailer.substr(24, 8));
    std::size_t const end = bytes.size() - trailerSize;
    if (offsetSize < 1 || offsetSize > 8 || referenceSize < 1 || referenceSize > 8 || top >= count || table > end
        || count > (end - table) / offsetSize)
        return false;

    // The references an object holds, in `children`; false when the object is malformed.
    std::vector<std::uint64_t> children;
    auto childrenOf = [&](std::uint64_t object) {
        children.clear();
        std::uint64_t offset = bigEndian(bytes.substr(table + object * offsetSize, offsetSize));
        if (offset < header || offset >= table)
            return false;
        auto const marker = static_cast<unsigned char>(bytes[offset]);
        unsigned const type = marker >> 4;
        // Arrays, sets and dictionaries hold references; everything else is a leaf.
        if (type != 0xA && type != 0xC && type != 0xD)
            return true;
        std::uint64_t length = marker & 0x0F;
        std::uint64_t at = offset + 1;
        if (length == 0x0F) {
            if (at >= table)
                return false;
            auto const sizeMarker = static_cast<unsigned char>(bytes[at]);
            std::size_t const width = std::size_t(1) << (sizeMarker & 0x0F);
            if (sizeMarker >> 4 != 0x1 || width > 8 || at + 1 + width > table)
                return false;
            length = bigEndian(bytes.substr(at + 1, width));
            at += 1 + width;
        }
        std::uint64_t const references = type == 0xD ? 2 * length : length;
        if (length > table || references > (table - at) / referenceSize)
            return false;
        for (std::uint64_t index = 0; index < references; ++index) {
            std::uint64_t child = bigEndian(bytes.substr(at + index * referenceSize, referenceSize));
            if (child >= count)
                return false;
            children.push_back(child);
        }
        return true;
    };

    // A million nodes is half a million kept folders; the bound also keeps the walk's own memory small.
    constexpr std::size_t mostNodes = 1 << 20;
    std::vector<std::pair<std::uint64_t, int>> pending { { top, 1 } };
    std::size_t visited = 0;
    while (!pending.empty()) {
        auto [object, depth] = pending.back();
        pending.pop_back();
        if (depth > deepestNesting || ++visited > mostNodes || !childrenOf(object))
            return false;
        if (pending.size() + children.size() > mostNodes)
            return false;
        for (auto child : children)
            pending.emplace_back(child, depth + 1);
    }
    return true;
}

} // namespace

std::optional<std::string> make(std::filesystem::path const& folder)
{
    auto identity = identityOf(folder);
    if (!identity)
        return std::nullopt;
    nlohmann::json data { { "path", folder.string() }, { "device", identity->device }, { "inode", identity->inode } };
    try {
        return data.dump();
    } catch (nlohmann::json::exception const&) {
        // A path that is not UTF-8 has no bookmark.
        return std::nullopt;
    }
}

std::optional<Resolved> resolve(std::string const& data)
{
    auto decoded = nlohmann::json::parse(data, nullptr, false);
    if (!decoded.is_object())
        return std::nullopt;
    auto path = decoded.find("path");
    auto device = decoded.find("device");
    auto inode = decoded.find("inode");
    if (path == decoded.end() || !path->is_string() || device == decoded.end() || !device->is_number_unsigned()
        || inode == decoded.end() || !inode->is_number_unsigned())
        return std::nullopt;
    std::filesystem::path folder = path->get<std::string>();
    if (!folder.is_absolute())
        return std::nullopt;
    auto now = identityOf(folder);
    if (!now)
        return std::nullopt;
    bool same = now->device == device->get<std::uint64_t>() && now->inode == inode->get<std::uint64_t>();
    return Resolved { folder, !same };
}

Contents read(std::filesystem::path const& file)
{
    auto kept = readKeptFile(file, largestFile);
    switch (kept.outcome) {
    case KeptFile::Outcome::absent:
        return {};
    case KeptFile::Outcome::unreadable:
    case KeptFile::Outcome::tooLarge:
        // A file that is there but cannot be read is kept as it is, like a damaged one.
        return { {}, true };
    case KeptFile::Outcome::read:
        break;
    }
    std::string_view text = kept.bytes;
    // The parser takes what starts with the binary mark as binary and anything else as XML.
    bool measured = text.starts_with("bplist00") ? binaryWithinLimits(text) : xmlWithinLimits(text);
    if (!measured)
        return { {}, true };
    plist_t parsed = nullptr;
    plist_from_memory(text.data(), static_cast<std::uint32_t>(text.size()), &parsed);
    PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return { {}, true };

    Contents contents;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root.get(), &iterator);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root.get(), iterator, &key, &value);
        if (!key)
            break;
        std::string name = key;
        std::free(key);
        if (!value || plist_get_node_type(value) != PLIST_DATA) {
            std::free(iterator);
            return { {}, true };
        }
        char* bytes = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(value, &bytes, &length);
        contents.entries[name] = std::string(bytes ? bytes : "", bytes ? length : 0);
        std::free(bytes);
    }
    std::free(iterator);
    return contents;
}

Result<void> write(std::filesystem::path const& file, std::map<std::string, std::string> const& entries,
    Contents const& before)
{
    PlistPtr root(plist_new_dict());
    for (auto const& [path, data] : entries)
        plist_dict_set_item(root.get(), path.c_str(), plist_new_data(data.data(), data.size()));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml)
        return Error { "The bookmarks could not be encoded" };
    std::string text(xml, length);
    plist_to_xml_free(xml);

    if (before.damaged) {
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
            std::filesystem::rename(file, keptAside(file), error);
            if (error)
                return Error { "The damaged bookmarks file could not be kept aside: " + error.message() };
        }
    }
    if (auto made = ensureDirectory(file.parent_path()); !made)
        return made;
    return writeFileAtomically(file, text, 0600);
}

} // namespace vantrel::bookmarks
