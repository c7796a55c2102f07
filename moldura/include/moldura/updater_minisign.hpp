#pragma once

// The parts of a minisign public key and of a minisign signature file, as read from their texts.

#include <array>
#include <cstdint>
#include <string>

namespace moldura::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id {};
    std::array<std::uint8_t, 32> key {};
};

enum class Algorithm {
    // "Ed": Ed25519 over the file itself.
    Plain,
    // "ED": Ed25519 over the BLAKE2b-512 digest of the file.
    Prehashed,
};

struct Signature {
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId key_id {};
    std::array<std::uint8_t, 64> signature {};
    // The text after "trusted comment: ", which the global signature covers together with the signature.
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature {};
};

} // namespace moldura::minisign
