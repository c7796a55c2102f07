#pragma once

// Reading minisign's texts and checking its signatures. The fuzzer builds this with a compiler whose standard
// library has no std::expected yet, hence the small result type.

#include <moldura/updater_minisign.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace moldura::minisign {

// A value, or the sentence that refuses it.
template <class T> struct Parsed {
    std::optional<T> value;
    std::string_view refusal;
};

Parsed<PublicKey> parse_public_key(std::string_view text);
Parsed<Signature> parse_signature(std::string_view text);

// The checks that need no byte of the file: the key ids match and the global signature covers the signature
// and its trusted comment. Empty when both hold.
std::string_view check_before_file(const PublicKey&, const Signature&);

// The signature over what was signed: the file itself for a plain signature, its BLAKE2b-512 digest for a
// prehashed one. Empty when it holds.
std::string_view check_signed_message(
    const PublicKey&, const Signature&, std::span<const std::uint8_t> message);

} // namespace moldura::minisign
