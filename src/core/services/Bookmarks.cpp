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

namespace vantrel::bookmarks {

namespace {

// Freeing a node frees its children too, so only the root is ever held by a PlistPtr.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// stat follows symbolic links, so a link to a folder has the identity of its target. None when
// nothing can be reached at the path.
std::optional<Identity> identityOf(std::filesystem::path const& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return Identity { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino) };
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
    // Parsing without exceptions yields a discarded value for malformed text, which fails the
    // object check like any other wrong type.
    auto decoded = nlohmann::json::parse(data, nullptr, false);
    if (!decoded.is_object())
        return std::nullopt;
    auto path = decoded.find("path");
    auto device = decoded.find("device");
    auto inode = decoded.find("inode");
    // Negative or fractional numbers are refused here, so the conversions to 64-bit unsigned below
    // cannot change a value.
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
    return parse(kept.bytes);
}

Contents parse(std::string_view text)
{
    if (text.size() > largestFile)
        return { {}, true };
    // The app writes XML only. The parser's binary reader stops the whole program on malformed
    // input (a dictionary key that is no proper string ends in a failed assertion), so a binary
    // file, which only someone else can have written, is damaged like any other foreign file.
    if (text.starts_with("bplist") || !xmlWithinLimits(text))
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
            // bookmarks.plist.bad, then .bad.2, .bad.3, …
            auto kept = keepAside(file, [&](int number) {
                return std::filesystem::path(file.string() + ".bad" + (number == 1 ? std::string() : "." + std::to_string(number)));
            });
            if (!kept)
                return Error { "The damaged bookmarks file could not be kept aside: " + kept.error() };
        }
    }
    if (auto made = ensureDirectory(file.parent_path()); !made)
        return made;
    return writeFileAtomically(file, text, 0600);
}

} // namespace vantrel::bookmarks
