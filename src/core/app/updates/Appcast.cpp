/*
 * Turns an RSS document into release entries with libxml2 and orders dotted build numbers.
 * parseAppcast finds the channel and hands each item to readItem, whose result goes into the
 * accepted or the rejected list, so one bad entry does not spoil the rest. The small helpers look
 * up elements and attributes by name and namespace together. Text is copied into std::string
 * before the tree is freed, so an Appcast holds no pointer into it.
 */
#include "core/app/updates/Appcast.h"

#include "core/runtime/Text.h"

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

std::optional<std::string> text(xmlNode const* node)
{
    // libxml2 returns a newly allocated string, which is copied and then released with xmlFree.
    xmlChar* content = xmlNodeGetContent(node);
    if (!content)
        return std::nullopt;
    std::string value(reinterpret_cast<char const*>(content));
    xmlFree(content);
    return value;
}

// An attribute without a namespace (`url`), or one in the feed's namespace (`feedNamespace`).
std::optional<std::string> attribute(xmlNode const* node, char const* name, bool feedNamespace)
{
    for (xmlAttr const* property = node->properties; property; property = property->next) {
        if (xmlStrcmp(property->name, reinterpret_cast<xmlChar const*>(name)) != 0)
            continue;
        // An enclosure may carry both a plain attribute and a prefixed one of the same name; this
        // test tells them apart.
        if (feedNamespace ? !inFeedNamespace(property->ns) : property->ns != nullptr)
            continue;
        // libxml2 lays out xmlAttr with the same leading fields as xmlNode, and xmlNodeGetContent
        // accepts attribute nodes, so the cast holds.
        return text(reinterpret_cast<xmlNode const*>(property));
    }
    return std::nullopt;
}

// A child element's trimmed text: `name` without a namespace, or in the feed's namespace.
std::optional<std::string> childText(xmlNode const* parent, char const* name, bool feedNamespace)
{
    for (xmlNode const* child = parent->children; child; child = child->next) {
        if (!named(child, name) || (feedNamespace ? !inFeedNamespace(child->ns) : child->ns != nullptr))
            continue;
        if (auto value = text(child))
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

// The item as the feed gives it, or why it cannot be offered.
Result<AppcastItem> readItem(xmlNode const* node)
{
    AppcastItem item;
    item.title = childText(node, "title", false).value_or("");
    xmlNode const* enclosure = nullptr;
    // The first enclosure is used and later ones are ignored.
    for (xmlNode const* child = node->children; child && !enclosure; child = child->next) {
        if (named(child, "enclosure") && !child->ns)
            enclosure = child;
    }
    if (!enclosure)
        return Error { "no enclosure" };

    // Feeds put the version numbers on the enclosure or, in newer writers, in elements of the item.
    auto versionNumber = [&](char const* name) {
        // The enclosure's attribute wins over the item's element. When both are missing the result
        // is empty, which isBuildNumber then refuses.
        auto value = attribute(enclosure, name, true);
        if (!value)
            value = childText(node, name, true);
        return std::string(trimmed(value.value_or("")));
    };
    item.version = versionNumber("version");
    item.shortVersion = versionNumber("shortVersionString");
    if (!isBuildNumber(item.version))
        return Error { "no usable build number" };
    // Gives people something to read when the feed states only a build number.
    if (item.shortVersion.empty())
        item.shortVersion = item.version;

    item.enclosureURL = std::string(trimmed(attribute(enclosure, "url", false).value_or("")));
    if (!isHttps(item.enclosureURL))
        return Error { "the enclosure is not an https address" };
    auto length = parseLength(trimmed(attribute(enclosure, "length", false).value_or("")));
    if (!length)
        return Error { "the enclosure has no length" };
    item.length = *length;
    item.type = std::string(trimmed(attribute(enclosure, "type", false).value_or("")));
    item.signature = std::string(trimmed(attribute(enclosure, "edSignature", true).value_or("")));
    if (item.signature.empty())
        return Error { "the enclosure is not signed" };

    // Notes and description are optional: a link that is not https is dropped, and the item is
    // still offered.
    if (auto notes = childText(node, "releaseNotesLink", true); notes && isHttps(*notes))
        item.releaseNotesURL = *notes;
    if (auto description = childText(node, "description", false); description && !description->empty())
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
    // Recovery mode is not requested, so a document that is not well-formed gives null instead of
    // a partial tree.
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
    // Goes through the channel's direct children in document order. chooseUpdate depends on that
    // order to settle equal builds.
    for (xmlNode const* child = channel->children; child; child = child->next) {
        if (!named(child, "item"))
            continue;
        auto item = readItem(child);
        if (item)
            appcast.items.push_back(std::move(*item));
        else
            appcast.rejected.push_back(item.error());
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
