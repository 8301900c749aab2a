/*
 * Finds, adds, replaces and removes the "vantrel" server entry in the text of an agent's JSON or
 * TOML configuration, working on strings alone. Each format has a scanner that records byte
 * positions and a `locateServers` overload that finds the entry or refuses layouts it cannot edit.
 * The find functions turn that into a Registration, and the set functions splice new text in at
 * those positions, so that the user's own formatting and comments around it survive. A set
 * function gives back the whole new text, an empty optional when nothing has to change, or a
 * Failure. `differenceOf` and `undone` work on any two texts, whatever the format.
 */
#include "agent_config.h"

#include <vector>

namespace engine {

namespace {

constexpr std::string_view serverName = "vantrel";
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// One CRLF anywhere makes the whole text count as CRLF, so a file with mixed endings gets CRLF in
// the inserted lines.
std::string newlineOf(std::string_view text)
{
    return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

// A text of nothing but a byte order mark counts as blank too. The mark has to go first, since its
// bytes are not in the white space set.
bool isBlank(std::string_view text)
{
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark)
        text.remove_prefix(byteOrderMark.size());
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Swaps the half-open range [begin, end) for `with`. Equal positions make it a plain insertion,
// which is how new members are added.
std::string replaced(std::string_view text, size_t begin, size_t end, std::string_view with)
{
    std::string out(text.substr(0, begin));
    out += with;
    out += text.substr(end);
    return out;
}

// The white space that starts the line holding `position`.
std::string lineIndent(std::string_view text, size_t position)
{
    size_t start = 0;
    if (position > 0) {
        // The search starts one before `position`, so a newline at `position` itself is taken as
        // the end of its own line and not as the start of the next.
        size_t newline = text.rfind('\n', position - 1);
        if (newline != std::string_view::npos)
            start = newline + 1;
    }
    size_t end = start;
    // Stopping at `position` keeps the result to white space in front of it, even when more
    // follows.
    while (end < position && (text[end] == ' ' || text[end] == '\t'))
        ++end;
    return std::string(text.substr(start, end - start));
}

// ---- JSON ----

using ordered = nlohmann::ordered_json;

// A half-open byte range: `end` is one past the last byte, so the length is `end - begin`.
struct Span {
    size_t begin = 0;
    size_t end = 0;
};

// `key` covers the quotes as well, while `name` is the decoded text without them. `value` leaves
// out the white space around it.
struct Member {
    Span key;
    std::string name;
    Span value;
};

// `whole` runs from the opening brace to just past the closing one, so the inside is [begin + 1,
// end - 1).
struct ObjectLayout {
    Span whole;
    std::vector<Member> members;
};

// Where things are in a document that the JSON parser has already accepted, so no check is
// repeated here.
class JsonLayout {
public:
    explicit JsonLayout(std::string_view text)
        : m_text(text)
    {
    }

    size_t skipSpace(size_t i) const
    {
        while (i < m_text.size() && (m_text[i] == ' ' || m_text[i] == '\t' || m_text[i] == '\n' || m_text[i] == '\r'))
            ++i;
        return i;
    }

    // Expects `i` on the opening quote and returns the position after the closing one. A backslash
    // takes the next character with it, so an escaped quote does not end the string.
    size_t skipString(size_t i) const
    {
        for (++i; m_text[i] != '"'; ++i) {
            if (m_text[i] == '\\')
                ++i;
        }
        return i + 1;
    }

    size_t skipValue(size_t i) const
    {
        if (m_text[i] == '"')
            return skipString(i);
        if (m_text[i] != '{' && m_text[i] != '[') {
            // A number, true, false or null has no closing mark, so it runs up to the first comma,
            // bracket, brace or white space.
            while (i < m_text.size() && std::string_view(",}] \t\r\n").find(m_text[i]) == std::string_view::npos)
                ++i;
            return i;
        }
        int depth = 0;
        do {
            char c = m_text[i];
            if (c == '"') {
                // Strings are jumped over whole, so brackets inside them do not change the depth.
                // `continue` goes to the loop condition, which holds here because a string can
                // only be met after the opening bracket was counted.
                i = skipString(i);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']')
                --depth;
            ++i;
        } while (depth > 0);
        return i;
    }

    // Expects `i` on the opening brace. Only this level is split into members; a nested object is
    // passed over as one value and needs a call of its own.
    ObjectLayout object(size_t i) const
    {
        ObjectLayout layout;
        layout.whole.begin = i;
        i = skipSpace(i + 1);
        while (m_text[i] != '}') {
            Member member;
            member.key = { i, skipString(i) };
            member.name = ordered::parse(m_text.substr(i, member.key.end - i)).get<std::string>();
            // The inner call stops on the colon, the + 1 steps over it, and the outer call reaches
            // the value.
            i = skipSpace(skipSpace(member.key.end) + 1);
            member.value = { i, skipValue(i) };
            layout.members.push_back(std::move(member));
            i = skipSpace(layout.members.back().value.end);
            if (m_text[i] == ',')
                i = skipSpace(i + 1);
        }
        layout.whole.end = i + 1;
        return layout;
    }

private:
    std::string_view m_text;
};

// How the file lays out its objects, so that inserted text looks as if the user wrote it.
struct JsonStyle {
    std::string unit = "  ";
    std::string newline = "\n";
};

// Builds edited copies of one text. It holds views, so the text must outlive the editor, and since
// no method changes that text, the positions in an ObjectLayout stay valid for it. An edited
// result needs a new editor before it can be edited again.
class JsonEditor {
public:
    explicit JsonEditor(std::string_view text)
        : m_text(text)
        , m_layout(text)
    {
        m_style.newline = newlineOf(text);
    }

    std::string_view text() const { return m_text; }
    const JsonLayout& layout() const { return m_layout; }

    // Call this before `inserted` or `valueReplaced`, which otherwise use two spaces and a layout
    // over several lines. An empty root teaches nothing and leaves those defaults.
    void learnStyle(const ObjectLayout& root)
    {
        if (root.members.empty())
            return;
        m_compact = !startsLine(root, root.members.front());
        if (m_compact)
            return;
        std::string outer = lineIndent(m_text, root.whole.begin);
        std::string inner = lineIndent(m_text, root.members.front().key.begin);
        // The unit is what the first member's indent adds to that of the root: with "" outside and
        // four spaces inside, it is four spaces. An inner indent that does not extend the outer
        // one is ignored.
        if (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0) {
            std::string unit = inner.substr(outer.size());
            // `render` passes the unit to `dump` as a count and a single fill character, so a mix
            // of tabs and spaces cannot be used.
            if (unit.find_first_not_of(unit[0]) == std::string::npos)
                m_style.unit = unit;
        }
    }

    // Adds the member at the end of the object and returns the whole new text. It does not look
    // for an existing member of that name, so callers use it only when there is none.
    std::string inserted(const ObjectLayout& object, std::string_view name, const ordered& value) const
    {
        std::string key = ordered(name).dump();
        if (!object.members.empty()) {
            const Member& last = object.members.back();
            // An object that keeps its first member on the brace's line gets the new one on the
            // same line too, whatever the style of the root.
            if (!startsLine(object, object.members.front()))
                return replaced(m_text, last.value.end, last.value.end, "," + key + ":" + value.dump());
            std::string indent = lineIndent(m_text, last.key.begin);
            // The text goes straight after the last value, so the comma follows that value and the
            // line break before the closing brace stays where it was.
            return replaced(m_text, last.value.end, last.value.end, "," + m_style.newline + indent + key + ": " + render(value, indent));
        }
        // An empty object shows no layout of its own, so the one learned from the root decides.
        if (m_compact)
            return replaced(m_text, object.whole.begin + 1, object.whole.end - 1, key + ":" + value.dump());
        std::string outer = lineIndent(m_text, object.whole.begin);
        std::string indent = outer + m_style.unit;
        // An empty object already laid out over lines keeps its own white space after the entry.
        std::string_view inside = m_text.substr(object.whole.begin + 1, object.whole.end - 1 - (object.whole.begin + 1));
        if (inside.find('\n') != std::string_view::npos)
            return replaced(m_text, object.whole.begin + 1, object.whole.begin + 1, m_style.newline + indent + key + ": " + render(value, indent));
        std::string body = m_style.newline + indent + key + ": " + render(value, indent) + m_style.newline + outer;
        return replaced(m_text, object.whole.begin + 1, object.whole.end - 1, body);
    }

    std::string removed(const ObjectLayout& object, size_t index) const
    {
        const auto& members = object.members;
        // Everything between the braces goes, white space included, so the object ends up as {}.
        if (members.size() == 1)
            return replaced(m_text, object.whole.begin + 1, object.whole.end - 1, "");
        // Cutting from this key to the next one takes the comma and the white space along, and the
        // next member moves into the same place with the same indent.
        if (index + 1 < members.size())
            return replaced(m_text, members[index].key.begin, members[index + 1].key.begin, "");
        // The last member has no comma after it, so the one before it must go. Removing "b" from
        // {"a":1,"b":2} cuts from just after the 1 to just after the 2 and leaves {"a":1}. The
        // index is at least 1 here.
        return replaced(m_text, members[index - 1].value.end, members[index].value.end, "");
    }

    std::string valueReplaced(const ObjectLayout& object, const Member& member, const ordered& value) const
    {
        std::string text = startsLine(object, member) ? render(value, lineIndent(m_text, member.key.begin)) : value.dump();
        return replaced(m_text, member.value.begin, member.value.end, text);
    }

    std::string render(const ordered& value, const std::string& indent) const
    {
        std::string dumped = value.dump(static_cast<int>(m_style.unit.size()), m_style.unit[0]);
        std::string out;
        // `dump` escapes line breaks inside strings, so each '\n' met here is layout and can take
        // the file's newline and the indent of the surrounding line.
        for (char c : dumped) {
            if (c == '\n')
                out += m_style.newline + indent;
            else
                out += c;
        }
        return out;
    }

private:
    // Looks for a line break anywhere between the object's opening brace and the key. Breaks
    // before the brace do not count, so a one-line object inside a document spread over lines is
    // still seen as one-line.
    bool startsLine(const ObjectLayout& object, const Member& member) const
    {
        size_t newline = m_text.rfind('\n', member.key.begin);
        return newline != std::string_view::npos && newline > object.whole.begin;
    }

    std::string_view m_text;
    JsonLayout m_layout;
    JsonStyle m_style;
    bool m_compact = false;
};

// JSON parsers accept a repeated key, so all matches are returned and the caller can refuse a file
// where it is unclear which one counts.
std::vector<size_t> membersNamed(const ObjectLayout& object, std::string_view name)
{
    std::vector<size_t> found;
    for (size_t i = 0; i < object.members.size(); ++i) {
        if (object.members[i].name == name)
            found.push_back(i);
    }
    return found;
}

// The servers object and the index of the vantrel entry in it, as far as the file has them.
struct JsonServers {
    ObjectLayout root;
    // Empty when the root has no "mcpServers". `entry` is an index into `servers->members`, so it
    // is set only when this is.
    std::optional<ObjectLayout> servers;
    std::optional<size_t> entry;
};

// Everything JsonLayout relies on is checked here: it reads without bounds checks and would run
// past the end of a malformed text. A missing object or entry is no failure, just an empty
// optional.
Result<JsonServers> locateServers(const JsonEditor& editor)
{
    std::string_view text = editor.text();
    // The parser takes a NUL byte for the end of the text, and would accept what follows it unseen.
    if (text.find('\0') != std::string_view::npos || !ordered::accept(text))
        return Failure { "is not valid JSON" };
    // The parser skips a byte order mark by itself but the layout code does not, so scanning
    // starts after it. Positions still count from the start of the full text.
    size_t start = text.substr(0, byteOrderMark.size()) == byteOrderMark ? byteOrderMark.size() : 0;
    start = editor.layout().skipSpace(start);
    if (text[start] != '{')
        return Failure { "does not hold a JSON object" };

    JsonServers found;
    found.root = editor.layout().object(start);
    auto servers = membersNamed(found.root, "mcpServers");
    if (servers.size() > 1)
        return Failure { "has \"mcpServers\" more than once" };
    if (servers.empty())
        return found;
    const Member& member = found.root.members[servers.front()];
    if (text[member.value.begin] != '{')
        return Failure { "has an \"mcpServers\" that is not a JSON object" };
    found.servers = editor.layout().object(member.value.begin);
    auto entries = membersNamed(*found.servers, serverName);
    if (entries.size() > 1)
        return Failure { "has \"vantrel\" more than once in \"mcpServers\"" };
    if (!entries.empty())
        found.entry = entries.front();
    return found;
}

// Key order and formatting do not matter to the agent, so they do not make an entry outdated.
bool sameJson(const ordered& a, const ordered& b)
{
    // ordered_json compares members in order, while plain json sorts them by key. Going through
    // plain json makes {"a":1,"b":2} equal to {"b":2,"a":1}.
    return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

// ---- TOML ----

enum class LineKind { blank, comment, header, pair, inside };

// `end` leaves out the line break and `next` is where the following line begins, so cutting up to
// `next` removes the line whole. `key` is as written on the line: a pair's key does not include
// the table it sits in.
struct TomlLine {
    size_t begin = 0;
    size_t end = 0;
    size_t next = 0;
    LineKind kind = LineKind::blank;
    std::vector<std::string> key;
    bool arrayHeader = false;
};

// Splits the text into classified lines. It follows just enough of the syntax to tell real headers
// and keys from text inside multi-line strings and arrays; an open string or bracket is remembered
// from one line to the next, so lines must be scanned in order.
class TomlScanner {
public:
    explicit TomlScanner(std::string_view text)
        : m_text(text)
    {
    }

    Result<std::vector<TomlLine>> lines()
    {
        std::vector<TomlLine> lines;
        size_t begin = m_text.substr(0, byteOrderMark.size()) == byteOrderMark ? byteOrderMark.size() : 0;
        while (begin < m_text.size()) {
            TomlLine line;
            line.begin = begin;
            size_t newline = m_text.find('\n', begin);
            line.next = newline == std::string_view::npos ? m_text.size() : newline + 1;
            line.end = newline == std::string_view::npos ? m_text.size() : newline;
            if (line.end > begin && m_text[line.end - 1] == '\r')
                --line.end;
            if (!classify(line))
                return Failure { "is not valid TOML (line " + std::to_string(lines.size() + 1) + ")" };
            lines.push_back(std::move(line));
            begin = lines.back().next;
        }
        if (m_multiline != Multiline::none || m_depth > 0)
            return Failure { "is not valid TOML (a string or array is never closed)" };
        return lines;
    }

private:
    enum class Multiline { none, basic, literal };

    bool classify(TomlLine& line)
    {
        // The kind depends on the state before the line is read. "args = [" is a pair and leaves
        // the depth at 1; the "]" on the next line is `inside` and brings it back to 0. Without
        // this, a "[name]" inside a multi-line string would pass for a header.
        if (m_multiline != Multiline::none || m_depth > 0) {
            line.kind = LineKind::inside;
            return value(line.begin, line.end);
        }
        size_t i = skipSpace(line.begin, line.end);
        if (i == line.end) {
            line.kind = LineKind::blank;
            return true;
        }
        if (m_text[i] == '#') {
            line.kind = LineKind::comment;
            return true;
        }
        if (m_text[i] == '[') {
            line.kind = LineKind::header;
            line.arrayHeader = i + 1 < line.end && m_text[i + 1] == '[';
            i = key(i + (line.arrayHeader ? 2 : 1), line.end, line.key);
            for (int closing = line.arrayHeader ? 2 : 1; closing > 0; --closing) {
                // `key` returns `line.end` when it fails, so a bad key is caught by this same
                // check.
                if (i >= line.end || m_text[i] != ']')
                    return false;
                ++i;
            }
            i = skipSpace(i, line.end);
            return i == line.end || m_text[i] == '#';
        }
        line.kind = LineKind::pair;
        i = key(i, line.end, line.key);
        if (i >= line.end || m_text[i] != '=')
            return false;
        return value(i + 1, line.end);
    }

    size_t skipSpace(size_t i, size_t end) const
    {
        while (i < end && (m_text[i] == ' ' || m_text[i] == '\t'))
            ++i;
        return i;
    }

    // Reads a dotted key; gives the position after it and its trailing space, or `end` when it is
    // not a key.
    size_t key(size_t i, size_t end, std::vector<std::string>& parts) const
    {
        for (;;) {
            i = skipSpace(i, end);
            std::string part;
            if (i < end && (m_text[i] == '"' || m_text[i] == '\'')) {
                char quote = m_text[i++];
                while (i < end && m_text[i] != quote) {
                    // The character after a backslash is taken as it is, which keeps an escaped
                    // quote from ending the key. Bare and quoted spellings give the same part, so
                    // vantrel and "vantrel" match.
                    if (quote == '"' && m_text[i] == '\\' && i + 1 < end)
                        ++i;
                    part += m_text[i++];
                }
                if (i >= end)
                    return end;
                ++i;
            } else {
                while (i < end && (std::isalnum(static_cast<unsigned char>(m_text[i])) || m_text[i] == '_' || m_text[i] == '-'))
                    part += m_text[i++];
                if (part.empty())
                    return end;
            }
            parts.push_back(std::move(part));
            i = skipSpace(i, end);
            if (i >= end || m_text[i] != '.')
                return i;
            ++i;
        }
    }

    // Follows a value through strings and brackets, which may carry on over the next lines.
    bool value(size_t i, size_t end)
    {
        while (i < end) {
            if (m_multiline != Multiline::none) {
                std::string_view closing = m_multiline == Multiline::basic ? "\"\"\"" : "'''";
                // Inside a multi-line string only its own closing quotes matter; brackets, # and
                // the other kind of quote are plain text.
                if (m_text.substr(i, 3) == closing) {
                    m_multiline = Multiline::none;
                    i += 3;
                } else {
                    i += m_multiline == Multiline::basic && m_text[i] == '\\' ? 2 : 1;
                }
                continue;
            }
            char c = m_text[i];
            // The rest of the line is a comment, so its quotes and brackets must not be counted.
            if (c == '#')
                return true;
            if (c == '"' || c == '\'') {
                // Three quotes are tested before one, or """ would be read as an empty string
                // followed by an opening quote.
                if (m_text.substr(i, 3) == std::string(3, c)) {
                    m_multiline = c == '"' ? Multiline::basic : Multiline::literal;
                    i += 3;
                    continue;
                }
                for (++i; i < end && m_text[i] != c; ++i) {
                    if (c == '"' && m_text[i] == '\\')
                        ++i;
                }
                // A string with single quote marks has to close on its own line.
                if (i >= end)
                    return false;
            } else if (c == '[' || c == '{') {
                ++m_depth;
            } else if (c == ']' || c == '}') {
                if (m_depth == 0)
                    return false;
                --m_depth;
            }
            ++i;
        }
        return true;
    }

    std::string_view m_text;
    Multiline m_multiline = Multiline::none;
    int m_depth = 0;
};

bool isOurs(const std::vector<std::string>& key)
{
    // Longer keys count as well, so a subtable such as [mcp_servers.vantrel.env] belongs to the
    // entry.
    return key.size() >= 2 && key[0] == "mcp_servers" && key[1] == serverName;
}

// A table of ours: the lines from its header to its last line of content. Blank lines and
// comments before the next header are left to what follows.
struct TomlBlock {
    // `header` and `last` are indexes into the lines, both inclusive. `main` is true for
    // [mcp_servers.vantrel] itself and false for the tables below it.
    size_t header = 0;
    size_t last = 0;
    bool main = false;
};

struct TomlServers {
    std::vector<TomlLine> lines;
    std::vector<TomlBlock> blocks;
};

// Collects every table of the entry in file order, and fails on forms that the block edits cannot
// handle.
Result<TomlServers> locateServers(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return Failure { "is not valid TOML (it holds a NUL byte)" };
    // A line ends with LF or CRLF; a lone CR would end up inside the line an edit puts after it.
    for (size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1)) {
        if (cr + 1 >= text.size() || text[cr + 1] != '\n')
            return Failure { "is not valid TOML (a carriage return without a line feed)" };
    }
    auto scanned = TomlScanner(text).lines();
    if (!scanned)
        return Failure { scanned.error() };
    TomlServers found { std::move(scanned.value()), {} };
    const auto& lines = found.lines;

    constexpr const char* otherForm = "defines mcp_servers.vantrel in a form this command does not edit; change it by hand";
    std::vector<std::string> table;
    bool arrayTable = false;
    int mains = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const TomlLine& line = lines[i];
        if (line.kind == LineKind::header) {
            table = line.key;
            arrayTable = line.arrayHeader;
            // A table placed after [[mcp_servers]] would land inside the array's last element,
            // where no agent looks for it.
            if (line.arrayHeader && line.key == std::vector<std::string> { "mcp_servers" })
                return Failure { "keeps mcp_servers as an array of tables ([[mcp_servers]]), a layout this command does not edit; change it by hand" };
            if (!isOurs(line.key))
                continue;
            if (line.arrayHeader && line.key.size() == 2)
                return Failure { otherForm };
            TomlBlock block { i, i, line.key.size() == 2 };
            mains += block.main;
            // `inside` lines count as content, so a block reaches to the end of a multi-line
            // value. A table with no content keeps `last` at its header.
            for (size_t k = i + 1; k < lines.size() && lines[k].kind != LineKind::header; ++k) {
                if (lines[k].kind != LineKind::blank && lines[k].kind != LineKind::comment)
                    block.last = k;
            }
            found.blocks.push_back(block);
        } else if (line.kind == LineKind::pair) {
            // Dotted keys or an inline table naming the same server would clash with a table of ours.
            std::vector<std::string> full = table;
            // The full path shows entries written without a header of their own: "vantrel.command"
            // under [mcp_servers] becomes mcp_servers.vantrel.command, which is ours.
            full.insert(full.end(), line.key.begin(), line.key.end());
            // A top-level "mcp_servers = ..." is refused whatever it contains, since a separate
            // table cannot be added to a key that already has a value.
            bool inlineTable = table.empty() && full.size() == 1 && full[0] == "mcp_servers";
            if (!arrayTable && !isOurs(table) && (isOurs(full) || inlineTable))
                return Failure { otherForm };
        }
    }
    if (mains > 1)
        return Failure { "is not valid TOML ([mcp_servers.vantrel] is defined twice)" };
    return found;
}

std::string tomlString(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// `findTomlServer` compares a file's table with this output byte by byte. Any change here, even in
// spacing, makes installed entries count as outdated, and the next `setTomlServer` rewrites them.
std::string tomlTable(const ServerEntry& entry, const std::string& newline)
{
    std::string table = "[mcp_servers.vantrel]" + newline;
    table += "command = " + tomlString(entry.command) + newline;
    table += "args = []" + newline;
    if (entry.dataDir)
        table += "env = { VANTREL_HOME = " + tomlString(*entry.dataDir) + " }" + newline;
    return table;
}

// A one-line string value as TOML writes it; enough to show which command a table runs.
std::optional<std::string> tomlStringValue(std::string_view line)
{
    size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    size_t i = line.find_first_not_of(" \t", equals + 1);
    if (i == std::string_view::npos || (line[i] != '"' && line[i] != '\''))
        return std::nullopt;
    char quote = line[i];
    std::string value;
    for (++i; i < line.size() && line[i] != quote; ++i) {
        if (quote == '"' && line[i] == '\\' && i + 1 < line.size()) {
            char escaped = line[++i];
            value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
            continue;
        }
        value += line[i];
    }
    return value;
}

}

Edit differenceOf(std::string_view from, std::string_view to)
{
    size_t start = 0;
    while (start < from.size() && start < to.size() && from[start] == to[start])
        ++start;
    size_t end = 0;
    // The suffix may use only what the prefix left over. From "aa" to "aaa" the prefix takes 2,
    // nothing of `from` remains, and the result is "" before and "a" after; without the limit the
    // lengths below would wrap around.
    while (end < from.size() - start && end < to.size() - start && from[from.size() - 1 - end] == to[to.size() - 1 - end])
        ++end;
    return { std::string(from.substr(start, from.size() - start - end)), std::string(to.substr(start, to.size() - start - end)) };
}

// Puts `before` back only where `after` occurs exactly once. An edit that only removed text has an
// empty `after` and no place to be found, so it cannot be undone this way.
std::optional<std::string> undone(std::string_view text, const Edit& edit)
{
    if (edit.after.empty())
        return std::nullopt;
    size_t at = text.find(edit.after);
    // Searching again from at + 1 also catches overlapping matches: "aa" in "aaa" is found at 0
    // and at 1, so it is ambiguous.
    if (at == std::string_view::npos || text.find(edit.after, at + 1) != std::string_view::npos)
        return std::nullopt;
    std::string out(text.substr(0, at));
    out += edit.before;
    out += text.substr(at + edit.after.size());
    return out;
}

Result<Registration> findJsonServer(std::string_view text, const ordered& wanted)
{
    if (isBlank(text))
        return Registration {};
    JsonEditor editor(text);
    auto found = locateServers(editor);
    if (!found)
        return Failure { found.error() };
    Registration registration;
    if (!found.value().entry)
        return registration;
    const Member& member = found.value().servers->members[*found.value().entry];
    ordered entry = ordered::parse(text.substr(member.value.begin, member.value.end - member.value.begin));
    registration.present = true;
    // The entry can be any JSON value, so its type is checked before a member is read. `command`
    // stays unset when it is missing or not a string, though the entry still counts as present.
    if (entry.is_object() && entry.contains("command") && entry["command"].is_string())
        registration.command = entry["command"].get<std::string>();
    registration.current = sameJson(entry, wanted);
    return registration;
}

// A null `wanted` asks for removal. Removing what is not there, or setting what already matches,
// gives an empty optional.
Result<std::optional<std::string>> setJsonServer(std::string_view text, const ordered* wanted)
{
    if (isBlank(text)) {
        if (!wanted)
            return std::optional<std::string> {};
        // A blank text has no layout to keep, so it is replaced whole by a new document.
        ordered document = ordered::object({ { "mcpServers", ordered::object({ { std::string(serverName), *wanted } }) } });
        return std::optional<std::string> { document.dump(2) + "\n" };
    }
    JsonEditor editor(text);
    auto found = locateServers(editor);
    if (!found)
        return Failure { found.error() };
    const JsonServers& servers = found.value();
    editor.learnStyle(servers.root);

    if (!servers.servers) {
        if (!wanted)
            return std::optional<std::string> {};
        return std::optional<std::string> { editor.inserted(servers.root, "mcpServers", ordered::object({ { std::string(serverName), *wanted } })) };
    }
    if (!servers.entry) {
        if (!wanted)
            return std::optional<std::string> {};
        return std::optional<std::string> { editor.inserted(*servers.servers, serverName, *wanted) };
    }
    // Only the entry goes; an "mcpServers" left without members stays in the file as {}.
    if (!wanted)
        return std::optional<std::string> { editor.removed(*servers.servers, *servers.entry) };
    const Member& member = servers.servers->members[*servers.entry];
    if (sameJson(ordered::parse(text.substr(member.value.begin, member.value.end - member.value.begin)), *wanted))
        return std::optional<std::string> {};
    return std::optional<std::string> { editor.valueReplaced(*servers.servers, member, *wanted) };
}

Result<Registration> findTomlServer(std::string_view text, const ServerEntry& wanted)
{
    auto found = locateServers(text);
    if (!found)
        return Failure { found.error() };
    const auto& [lines, blocks] = found.value();
    Registration registration;
    // A subtable alone is enough to be present, in which case `command` stays unset.
    registration.present = !blocks.empty();
    for (const auto& block : blocks) {
        if (!block.main)
            continue;
        for (size_t i = block.header + 1; i <= block.last; ++i) {
            if (lines[i].kind == LineKind::pair && lines[i].key == std::vector<std::string> { "command" })
                registration.command = tomlStringValue(text.substr(lines[i].begin, lines[i].end - lines[i].begin));
        }
    }
    // Being current needs a single block that equals the generated table exactly. An extra
    // subtable, a comment between its lines or a missing final line break makes it outdated.
    if (blocks.size() == 1 && blocks.front().main) {
        const TomlBlock& block = blocks.front();
        size_t begin = lines[block.header].begin;
        registration.current = text.substr(begin, lines[block.last].next - begin) == tomlTable(wanted, newlineOf(text));
    }
    return registration;
}

Result<std::optional<std::string>> setTomlServer(std::string_view text, const ServerEntry* wanted)
{
    auto found = locateServers(text);
    if (!found)
        return Failure { found.error() };
    const auto& [lines, blocks] = found.value();
    std::string newline = newlineOf(text);

    if (blocks.empty()) {
        if (!wanted)
            return std::optional<std::string> {};
        // The table is appended after a blank line: "a = 1" without a final line break gets one to
        // end its line and one for the gap. At the end of the file it cannot split another table.
        std::string out(text);
        if (!isBlank(text)) {
            if (out.back() != '\n')
                out += newline;
            out += newline;
        } else {
            // Nothing but white space: the table alone, after the byte order mark if there was one.
            out = text.substr(0, byteOrderMark.size()) == byteOrderMark ? std::string(byteOrderMark) : std::string();
        }
        return std::optional<std::string> { out + tomlTable(*wanted, newline) };
    }
    if (wanted) {
        auto present = findTomlServer(text, *wanted);
        if (present && present.value().current)
            return std::optional<std::string> {};
    }

    // From the end, so earlier positions stay valid. The first table becomes the new one; the
    // others go, each with the blank line that an install puts before it.
    std::string out(text);
    for (size_t n = blocks.size(); n-- > 0;) {
        const TomlBlock& block = blocks[n];
        size_t begin = lines[block.header].begin;
        size_t end = lines[block.last].next;
        if (n == 0 && wanted) {
            out = replaced(out, begin, end, tomlTable(*wanted, newline));
            continue;
        }
        // The blank line cannot be part of the block before, which ends at its last line of
        // content, so the cuts never overlap.
        if (block.header > 0 && lines[block.header - 1].kind == LineKind::blank)
            begin = lines[block.header - 1].begin;
        out = replaced(out, begin, end, "");
    }
    return std::optional<std::string> { out };
}

}
