#include "core/app/updates/Appcast.h"

#include "core/runtime/Text.h"

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <memory>

namespace vantrel {

namespace {

// The feed's own namespace is recognised by the prefix every feed writer uses for it.
constexpr char feedPrefix[] = "sparkle";

// Lets unique_ptr free the tree on every return path of parseAppcast.
struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// The type test passes over the text nodes that whitespace between elements produces. The
// namespace is not looked at, so callers that care must test node->ns themselves.
bool named(xmlNode const* node, char const* name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<xmlChar const*>(name)) == 0;
}

bool inFeedNamespace(xmlNs const* space)
{
    // A default namespace has a null prefix, which must be ruled out before the comparison.
    return space && space->prefix && xmlStrcmp(space->prefix, reinterpret_cast<xmlChar const*>(feedPrefix)) == 0;
}

// How a text of the feed is read: prose is shown to people and may be cut; an exact field (an
// address, a number, a signature) is used as it stands or not at all.
struct Field {
    size_t limit;
    bool exact;
};

constexpr Field notesField { largestFeedNotes, false };
constexpr Field titleField { largestFeedTitle, false };
constexpr Field addressField { largestFeedAddress, true };
constexpr Field wordField { largestFeedWord, true };

// The text of a node (an element with what it holds, or an attribute), read from its text and
// CDATA pieces alone: a reference to an entity the feed declares is never expanded, so a few
// kilobytes of feed cannot become gigabytes of text. Prose leaves such a reference out and is cut
// past its limit; an exact field that uses one, or is too long, is missing.
std::optional<std::string> text(xmlNode const* node, Field field)
{
    std::string value;
    bool cut = false;
    xmlNode const* at = node->children;
    while (at && !cut) {
        if (at->type == XML_ENTITY_REF_NODE && field.exact)
            return std::nullopt;
        if ((at->type == XML_TEXT_NODE || at->type == XML_CDATA_SECTION_NODE) && at->content) {
            std::string_view piece(reinterpret_cast<char const*>(at->content));
            if (value.size() + piece.size() > field.limit) {
                piece = piece.substr(0, field.limit - value.size());
                cut = true;
            }
            value += piece;
        }
        // Into the elements of the node (markup in notes), else on to what follows, climbing back
        // no further than the node itself.
        if (at->type == XML_ELEMENT_NODE && at->children) {
            at = at->children;
            continue;
        }
        while (at && !at->next)
            at = at->parent == node ? nullptr : at->parent;
        if (at)
            at = at->next;
    }
    if (!cut)
        return value;
    if (field.exact)
        return std::nullopt;
    // Back to the end of the last whole character (the parser's text is UTF-8), then say the text goes on.
    char const* end = nullptr;
    g_utf8_validate(value.data(), static_cast<gssize>(value.size()), &end);
    value.resize(static_cast<size_t>(end - value.data()));
    return value + "\u2026";
}

// An attribute without a namespace (`url`), or one in the feed's namespace (`feedNamespace`).
std::optional<std::string> attribute(xmlNode const* node, char const* name, bool feedNamespace, Field field = wordField)
{
    for (xmlAttr const* property = node->properties; property; property = property->next) {
        if (xmlStrcmp(property->name, reinterpret_cast<xmlChar const*>(name)) != 0)
            continue;
        if (feedNamespace ? !inFeedNamespace(property->ns) : property->ns != nullptr)
            continue;
        return text(reinterpret_cast<xmlNode const*>(property), field);
    }
    return std::nullopt;
}

// A child element: `name` without a namespace, or in the feed's namespace.
bool isChild(xmlNode const* child, char const* name, bool feedNamespace)
{
    return named(child, name) && (feedNamespace ? inFeedNamespace(child->ns) : child->ns == nullptr);
}

bool hasChild(xmlNode const* parent, char const* name, bool feedNamespace)
{
    for (xmlNode const* child = parent->children; child; child = child->next) {
        if (isChild(child, name, feedNamespace))
            return true;
    }
    return false;
}

// The first readable text of such a child, trimmed.
std::optional<std::string> childText(xmlNode const* parent, char const* name, bool feedNamespace, Field field = wordField)
{
    for (xmlNode const* child = parent->children; child; child = child->next) {
        if (!isChild(child, name, feedNamespace))
            continue;
        if (auto value = text(child, field))
            return std::string(trimmed(*value));
    }
    return std::nullopt;
}

bool isBuildNumber(std::string_view text)
{
    // Refuses ".5", "42." and "4..2", so every part between dots has at least one digit.
    // compareBuildNumbers relies on that.
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos)
        return false;
    return text.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool isHttps(std::string_view url)
{
    return url.starts_with("https://") && url.size() > 8;
}

std::optional<std::uint64_t> parseLength(std::string_view text)
{
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing end with the end of the text refuses trailing characters, as in "12kb". A number
    // too large for 64 bits comes back as an error, and a minus sign is not accepted for an
    // unsigned value.
    if (error != std::errc() || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

// Reads the item as the feed gives it. Gives nothing, and says why in `rejection`, when it cannot
// be offered.
std::optional<AppcastItem> readItem(xmlNode const* node, AppcastRejection& rejection)
{
    AppcastItem item;
    auto reject = [&](char const* reason) -> std::optional<AppcastItem> {
        rejection = { item.version, item.shortVersion, item.channel, reason };
        return std::nullopt;
    };
    item.title = childText(node, "title", false, titleField).value_or("");
    // A channel that cannot be read is nobody's choice: its release is offered to no one.
    auto channel = childText(node, "channel", true);
    if (!channel && hasChild(node, "channel", true))
        return reject("its channel cannot be read");
    if (channel && !channel->empty())
        item.channel = channel;
    xmlNode const* enclosure = nullptr;
    for (xmlNode const* child = node->children; child && !enclosure; child = child->next) {
        if (named(child, "enclosure") && !child->ns)
            enclosure = child;
    }
    // An item without a download is news, not a release.
    if (!enclosure)
        return reject("it has no download");

    // Feeds put the version numbers on the enclosure or, in newer writers, in elements of the item.
    auto versionNumber = [&](char const* name) {
        auto value = attribute(enclosure, name, true);
        if (!value)
            value = childText(node, name, true);
        return std::string(trimmed(value.value_or("")));
    };
    item.version = versionNumber("version");
    item.shortVersion = versionNumber("shortVersionString");
    if (!isBuildNumber(item.version)) {
        item.version.clear();
        return reject("no usable build number");
    }
    if (item.shortVersion.empty())
        item.shortVersion = item.version;

    item.enclosureURL = std::string(trimmed(attribute(enclosure, "url", false, addressField).value_or("")));
    if (!isHttps(item.enclosureURL))
        return reject("its download is not at an https address");
    auto length = parseLength(trimmed(attribute(enclosure, "length", false).value_or("")));
    if (!length)
        return reject("its download has no length");
    item.length = *length;
    item.type = std::string(trimmed(attribute(enclosure, "type", false).value_or("")));
    item.signature = std::string(trimmed(attribute(enclosure, "edSignature", true).value_or("")));
    if (item.signature.empty())
        return reject("its download is not signed");

    if (auto notes = childText(node, "releaseNotesLink", true, addressField); notes && isHttps(*notes))
        item.releaseNotesURL = *notes;
    if (auto description = childText(node, "description", false, notesField); description && !description->empty())
        item.description = *description;
    return item;
}

} // namespace

Result<Appcast> parseAppcast(std::string_view document)
{
    // The parser's global state is set up once, whichever thread reads the first feed.
    static bool const initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
    // No entity substitution, no DTD loading, no network: the feed comes from outside.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocumentDeleter> parsed(
        xmlReadMemory(document.data(), static_cast<int>(document.size()), "appcast.xml", nullptr, options));
    if (!parsed)
        return Error { "The update feed is not a readable XML document." };
    xmlNode const* root = xmlDocGetRootElement(parsed.get());
    if (!root || !named(root, "rss"))
        return Error { "The update feed is not an RSS feed." };
    xmlNode const* channel = nullptr;
    for (xmlNode const* child = root->children; child && !channel; child = child->next) {
        if (named(child, "channel"))
            channel = child;
    }
    if (!channel)
        return Error { "The update feed has no channel." };

    Appcast appcast;
    for (xmlNode const* child = channel->children; child; child = child->next) {
        if (!named(child, "item"))
            continue;
        AppcastRejection rejection;
        if (auto item = readItem(child, rejection))
            appcast.items.push_back(std::move(*item));
        else
            appcast.rejected.push_back(std::move(rejection));
    }
    return appcast;
}

std::optional<int> compareBuildNumbers(std::string_view left, std::string_view right)
{
    if (!isBuildNumber(left) || !isBuildNumber(right))
        return std::nullopt;
    // Runs until both sides are used up. The shorter one then yields empty parts, which equal a
    // part of zeros, so "42" and "42.0" compare as equal.
    while (!left.empty() || !right.empty()) {
        // Cuts the first part off the front of text and strips its leading zeros: "010.2" returns
        // "10" and leaves "2". For a part of zeros alone the search gives npos, and std::min
        // limits the cut to the whole part.
        auto take = [](std::string_view& text) {
            auto dot = text.find('.');
            auto part = text.substr(0, dot);
            text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
            // Compare digit strings without converting, so no build number is too long.
            part.remove_prefix(std::min(part.find_first_not_of('0'), part.size()));
            return part;
        };
        auto a = take(left);
        auto b = take(right);
        // Without leading zeros, the longer digit string is the larger number, so "100" beats "42"
        // by 3 digits to 2. At equal length, character order matches numeric order, as with "41"
        // and "42". For "42.1" against "42" the first parts tie, then "1" beats the empty part and
        // the result is 1.
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        if (int order = a.compare(b); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace vantrel
