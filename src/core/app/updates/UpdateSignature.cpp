/*
 * Checks whether content carries a valid Ed25519 signature made by one of a set of public keys.
 * The key text is first split into words and decoded; the caller then passes the resulting list in
 * with the content and its Base64 signature. Both steps share one strict decoder and start
 * libsodium themselves. With an empty key list nothing matches.
 */
#include "core/app/updates/UpdateSignature.h"

#include <sodium.h>

#include <string>

namespace vantrel {

namespace {

void initialiseSodium()
{
    static bool const initialised = sodium_init() >= 0;
    (void)initialised;
}

// Decodes standard Base64 (padding optional) into exactly `size` bytes.
bool decode(std::string_view text, unsigned char* bytes, size_t size)
{
    size_t length = 0;
    char const* end = nullptr;
    std::string copy(text);
    // The padded form is tried first, then the bare one: a 32-byte key is 43 characters plus one
    // "=", or just the 43.
    if (sodium_base642bin(bytes, size, copy.data(), copy.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
        if (sodium_base642bin(bytes, size, copy.data(), copy.size(), nullptr, &length, &end,
                sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
            return false;
    }
    // Given an end pointer, libsodium stops at a foreign character without failing, so leftover
    // text has to be caught here.
    return length == size && end == copy.data() + copy.size();
}

} // namespace

std::vector<SigningKey> parseSigningKeys(std::string_view text)
{
    initialiseSodium();
    std::vector<SigningKey> keys;
    size_t at = 0;
    while (at < text.size()) {
        auto start = text.find_first_not_of(" \t\n", at);
        if (start == std::string_view::npos)
            break;
        auto end = text.find_first_of(" \t\n", start);
        auto word = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        SigningKey key {};
        if (decode(word, key.data(), key.size()))
            keys.push_back(key);
        at = end == std::string_view::npos ? text.size() : end;
    }
    return keys;
}

bool signatureMatches(std::string_view content, std::string_view signature, std::vector<SigningKey> const& keys)
{
    initialiseSodium();
    unsigned char bytes[crypto_sign_BYTES];
    // For a blank signature find_last_not_of gives npos, and npos + 1 wraps to 0: the text becomes
    // empty and fails to decode.
    auto trimmedSignature = signature.substr(0, signature.find_last_not_of(" \t\n") + 1);
    if (!decode(trimmedSignature, bytes, sizeof bytes))
        return false;
    for (auto const& key : keys) {
        if (crypto_sign_verify_detached(bytes, reinterpret_cast<unsigned char const*>(content.data()), content.size(), key.data()) == 0)
            return true;
    }
    return false;
}

} // namespace vantrel
