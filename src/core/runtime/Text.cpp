#include "core/runtime/Text.h"

namespace vantrel {

namespace {

void appendReplacementCharacter(std::string& text)
{
    text += "\xEF\xBF\xBD";
}

} // namespace

// Each maximal ill-formed subsequence becomes one U+FFFD, the practice Unicode recommends (and what
// browsers do), so a stray byte costs one character and never swallows the valid text after it.
std::string decodeUTF8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    size_t index = 0;
    while (index < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[index]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++index;
            continue;
        }
        int needed = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0)
                lower = 0xA0; // overlong
            if (lead == 0xED)
                upper = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0)
                lower = 0x90; // overlong
            if (lead == 0xF4)
                upper = 0x8F; // beyond U+10FFFF
        } else {
            appendReplacementCharacter(text);
            ++index;
            continue;
        }
        size_t next = index + 1;
        int seen = 0;
        while (seen < needed && next < bytes.size()) {
            auto byte = static_cast<unsigned char>(bytes[next]);
            if (byte < lower || byte > upper)
                break;
            lower = 0x80;
            upper = 0xBF;
            ++next;
            ++seen;
        }
        if (seen == needed)
            text.append(bytes.substr(index, next - index));
        else
            appendReplacementCharacter(text);
        index = next;
    }
    return text;
}

} // namespace vantrel
