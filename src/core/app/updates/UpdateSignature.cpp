/*
 * Checks downloaded updates against a set of Ed25519 public keys. Keys and signatures arrive as
 * Base64 text and go through one decoder that insists on an exact byte count. The path overload of
 * verifyUpdateFile opens the file and lends its descriptor to the other overload, which settles
 * type and length before handing the content to signatureMatches. One matching key is enough, and
 * with no keys the answer is a refusal.
 */
#include "core/app/updates/UpdateSignature.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vantrel {

namespace {

void initialiseSodium()
{
    // sodium_init returns 1 when the library is already set up, so both 0 and 1 count as success.
    // The static runs it once, even when two threads arrive together.
    static bool const initialised = sodium_init() >= 0;
    (void)initialised;
}

// Decodes standard Base64 (padding optional) into exactly `size` bytes.
bool decode(std::string_view text, unsigned char* bytes, size_t size)
{
    size_t length = 0;
    char const* end = nullptr;
    std::string copy(text);
    // This variant demands padding, so unpadded text fails here and gets the second attempt: a
    // 32-byte key is 44 characters with its "=" and 43 without.
    if (sodium_base642bin(bytes, size, copy.data(), copy.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
        if (sodium_base642bin(bytes, size, copy.data(), copy.size(), nullptr, &length, &end,
                sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
            return false;
    }
    // Given an end pointer, libsodium stops at the first character it cannot decode and still
    // reports success. Both tests are therefore needed: one catches text that is too short, the
    // other anything left over behind it.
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
        // Moves on whether or not the word decoded, so a bad entry does not hide later ones. For
        // "A B", `at` goes from 0 to 1 and then to 3, the end.
        at = end == std::string_view::npos ? text.size() : end;
    }
    return keys;
}

bool signatureMatches(std::string_view content, std::string_view signature, std::vector<SigningKey> const& keys)
{
    initialiseSodium();
    unsigned char bytes[crypto_sign_BYTES];
    // Drops a trailing newline, which decode would refuse. For an empty or blank signature the
    // search gives npos, npos + 1 wraps to 0, and the empty view then fails to decode.
    auto trimmedSignature = signature.substr(0, signature.find_last_not_of(" \t\n") + 1);
    if (!decode(trimmedSignature, bytes, sizeof bytes))
        return false;
    for (auto const& key : keys) {
        if (crypto_sign_verify_detached(bytes, reinterpret_cast<unsigned char const*>(content.data()), content.size(), key.data()) == 0)
            return true;
    }
    return false;
}

Result<void> verifyUpdateFile(int descriptor, std::uint64_t length, std::string_view signature, std::vector<SigningKey> const& keys)
{
    std::string const unsigned_ = "The downloaded update is not signed by Vantrel Studio's publisher";
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return Error { "The downloaded update is not a file that can be checked." };
    if (static_cast<std::uint64_t>(status.st_size) != length)
        return Error { unsigned_ + " (it is not as long as the update feed says)." };
    // mmap refuses a length of zero, so an empty file is checked as an empty view instead.
    if (length == 0)
        return signatureMatches({}, signature, keys) ? Result<void> {} : Result<void> { Error { unsigned_ + "." } };
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (mapped == MAP_FAILED)
        return Error { "The downloaded update could not be read (" + std::string(std::strerror(errno)) + ")." };
    ::madvise(mapped, length, MADV_SEQUENTIAL);
    bool matches = signatureMatches(std::string_view(static_cast<char const*>(mapped), length), signature, keys);
    ::munmap(mapped, length);
    if (!matches)
        return Error { unsigned_ + "." };
    return {};
}

Result<void> verifyUpdateFile(std::filesystem::path const& file, std::uint64_t length, std::string_view signature,
    std::vector<SigningKey> const& keys)
{
    // Without blocking on a named pipe, and without following a link to somewhere else.
    int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0)
        return Error { "The downloaded update could not be read (" + std::string(std::strerror(errno)) + ")." };
    // The descriptor overload leaves it open, so it is closed here whatever the outcome.
    auto verified = verifyUpdateFile(descriptor, length, signature, keys);
    ::close(descriptor);
    return verified;
}

} // namespace vantrel
