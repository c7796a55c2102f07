/*
 * Computes the S256 challenge with libsodium: the SHA-256 digest of the verifier's bytes, written
 * as URL-safe base64 without padding.
 */
#include "challenge.hpp"

#include <sodium.h>

#include <array>

namespace sorvi_desktop {

std::string s256_challenge(std::string_view verifier)
{
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256(
        digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    constexpr auto variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length counts the terminating NUL, so the 32-byte digest takes 43 characters
    // plus it, and the string stops at that NUL.
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, variant)> text;
    sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), variant);
    return std::string(text.data());
}

} // namespace sorvi_desktop
