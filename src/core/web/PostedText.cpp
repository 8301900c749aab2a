/*
 * Carries strings with lone surrogates between JSON text and a UTF-8-like form. On the way in,
 * readable walks the text once, leaves whole strings to readString, and builds a copy with lone
 * surrogate escapes replaced, keeping a top-level id in WTF-8 beside it. On the way out,
 * exactLiteral turns that WTF-8 back into a literal with the same code units. The scan checks no
 * grammar, so malformed text stays malformed for the parser that reads it next.
 */
#include "core/web/PostedText.h"

#include <glib.h>

#include <cstdint>
#include <vector>

namespace vantrel::PostedText {

namespace {

// The four hex digits after "\u" at `at`, or -1.
long escapeAt(std::string_view text, size_t at)
{
    // The length test comes first, so callers may pass a position at or past the end of the text.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    long value = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        int digit = g_ascii_xdigit_value(text[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool isHigh(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-8, and WTF-8 for a lone surrogate (the same three-byte form UTF-8 would give it).
void appendCodePoint(std::string& out, uint32_t point)
{
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

struct StringToken {
    std::string sanitized; // the literal, quotes included, lone surrogates as \ufffd
    std::string decoded;   // its value in WTF-8
    bool hadLone = false;
    size_t end = 0;        // just past the closing quote, or the text's end when unterminated
};

// `start` must be at the opening quote. The literal is built twice in step: once still escaped for
// the parser, once decoded for comparing keys and keeping the id.
StringToken readString(std::string_view text, size_t start)
{
    StringToken token;
    token.sanitized += '"';
    size_t i = start + 1;
    while (i < text.size() && text[i] != '"') {
        char c = text[i];
        if (c != '\\') {
            token.sanitized += c;
            token.decoded += c;
            ++i;
            continue;
        }
        // A backslash that ends the text is copied as it is; the literal stays unterminated.
        if (i + 1 >= text.size()) {
            token.sanitized += c;
            ++i;
            break;
        }
        long unit = escapeAt(text, i);
        if (unit < 0) {
            char escaped = text[i + 1];
            token.sanitized.append(text.substr(i, 2));
            switch (escaped) {
            case 'b': token.decoded += '\b'; break;
            case 'f': token.decoded += '\f'; break;
            case 'n': token.decoded += '\n'; break;
            case 'r': token.decoded += '\r'; break;
            case 't': token.decoded += '\t'; break;
            default: token.decoded += escaped; break;
            }
            i += 2;
            continue;
        }
        if (isHigh(unit)) {
            long next = escapeAt(text, i + 6);
            if (isLow(next)) {
                token.sanitized.append(text.substr(i, 12));
                appendCodePoint(token.decoded, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                i += 12;
                continue;
            }
        }
        // Only this one escape is consumed, so a high unit followed by a full pair costs one
        // replacement and the pair survives.
        if (isHigh(unit) || isLow(unit)) {
            token.sanitized += "\\ufffd";
            token.hadLone = true;
        } else {
            token.sanitized.append(text.substr(i, 6));
        }
        appendCodePoint(token.decoded, static_cast<uint32_t>(unit));
        i += 6;
    }
    if (i < text.size()) {
        token.sanitized += '"';
        ++i;
    }
    token.end = i;
    return token;
}

} // namespace

bool mayHoldSurrogates(std::string_view json)
{
    for (size_t at = json.find("\\u"); at != std::string_view::npos; at = json.find("\\u", at + 2)) {
        if (at + 2 < json.size() && (json[at + 2] == 'd' || json[at + 2] == 'D'))
            return true;
    }
    return false;
}

Readable readable(std::string_view json)
{
    // Where the scan is: one frame per open object or array, with the key being read in objects.
    struct Frame {
        bool object;
        bool expectKey;
        std::string key;
    };
    std::vector<Frame> frames;
    Readable result;
    result.json.reserve(json.size());
    size_t i = 0;
    while (i < json.size()) {
        char c = json[i];
        if (c == '"') {
            StringToken token = readString(json, i);
            result.json += token.sanitized;
            i = token.end;
            // The first string after an opening brace or a comma in an object is a key; the next
            // ones are values until another comma.
            if (!frames.empty() && frames.back().object && frames.back().expectKey) {
                frames.back().key = token.decoded;
                frames.back().expectKey = false;
            } else if (token.hadLone && frames.size() == 1 && frames[0].object && frames[0].key == "id") {
                result.exactId = token.decoded;
            }
            continue;
        }
        switch (c) {
        case '{':
            frames.push_back({ true, true, {} });
            break;
        case '[':
            frames.push_back({ false, false, {} });
            break;
        // Brackets inside strings never get here, since readString has consumed them. A stray
        // closer with nothing open is just copied.
        case '}':
        case ']':
            if (!frames.empty())
                frames.pop_back();
            break;
        case ',':
            if (!frames.empty() && frames.back().object)
                frames.back().expectKey = true;
            break;
        default:
            break;
        }
        result.json += c;
        ++i;
    }
    return result;
}

std::string exactLiteral(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    auto escape = [&](std::string& out, uint32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(unit >> shift) & 0xF];
    };
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20)
                    escape(out, byte);
                else
                    out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        // One UTF-8 sequence, surrogates allowed; anything else is one U+FFFD per bad byte.
        size_t length = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 && byte <= 0xDF ? 2 : 0;
        // The choice above would take these bytes for three-byte leads, since they too are at
        // least 0xE0.
        if (byte >= 0xF5)
            length = 0;
        uint32_t point = length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        // Refuses overlong forms and points past U+10FFFF: E0 80 80 decodes to 0, which needs no
        // three bytes. Overlong two-byte forms are already out, as their leads start at 0xC2.
        valid = valid && !(length == 3 && point < 0x800) && !(length == 4 && (point < 0x10000 || point > 0x10FFFF));
        if (!valid) {
            out += "\\ufffd";
            // Moves on by one byte only, so a valid character right after a broken sequence is
            // still read. A text ending in E2 82 gives two replacements.
            ++i;
            continue;
        }
        // ED A0 80 decodes to 0xD800 and must go out as an escape, because raw surrogate bytes are
        // not valid UTF-8.
        if (point >= 0xD800 && point <= 0xDFFF)
            escape(out, point);
        else
            out.append(text.substr(i, length));
        i += length;
    }
    out += '"';
    return out;
}

} // namespace vantrel::PostedText
