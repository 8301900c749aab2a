#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The web view writes what the page posts as JSON text, and it writes a lone UTF-16 surrogate
// (half of an emoji cut in two, say) as an escape such as \ud800, which is no Unicode character
// and which a strict JSON parser refuses along with the whole message. These helpers make such
// text parseable without losing the one member that must come back exactly: the request's `id`,
// by which the page matches its reply.
namespace PostedText {

struct Readable {
    // The text with every lone surrogate escape replaced by U+FFFD's.
    std::string json;
    // The message's `id` string exactly as posted, in WTF-8 (UTF-8 that also encodes lone
    // surrogates), when it held a lone surrogate; none otherwise.
    std::optional<std::string> exactId;
};

Readable readable(std::string_view json);

// False when the text holds no \u escape of a surrogate, so it can be parsed as it is.
bool mayHoldSurrogates(std::string_view json);

// `text` as a JSON string literal (quotes included) that gives the page back the very UTF-16
// code units it came from: surrogates encoded WTF-8-style become \udXXX escapes again. Bytes that
// are not UTF-8 at all become U+FFFD.
std::string exactLiteral(std::string_view text);

} // namespace PostedText

} // namespace vantrel
