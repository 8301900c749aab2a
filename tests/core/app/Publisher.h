/*
 * Makes a signing key pair with libsodium and hands out the public key and detached signatures as
 * base64 text for the update tests.
 */
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace vantrel::testing {

// An Ed25519 key pair made for the test run, as the publisher of releases holds it.
struct Publisher {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];

    Publisher()
    {
        // A repeated sodium_init returns 1, so a second publisher passes too.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
    }

    static std::string base64(unsigned char const* bytes, size_t size)
    {
        // The encoded length includes the closing NUL, which the resize below cuts off.
        std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.find('\0'));
        return text;
    }

    std::string key() const { return base64(publicKey, sizeof publicKey); }

    std::string sign(std::string const& content) const
    {
        unsigned char signature[crypto_sign_BYTES];
        // No length is asked for, because a detached signature has a fixed size.
        crypto_sign_detached(signature, nullptr, reinterpret_cast<unsigned char const*>(content.data()), content.size(), secretKey);
        return base64(signature, sizeof signature);
    }
};

} // namespace vantrel::testing
