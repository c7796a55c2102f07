// libFuzzer target of the minisign key and signature readers. Arbitrary bytes are read as a public key and as
// a signature file; when they hold a NUL byte, the part before it is read as the key and the rest as the
// signature, which is then checked against the file "a package\n" (what the seeds were made over). A
// signature that reads must write back to a text that reads to the same signature, and a key likewise.

#include "minisign_format.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace minisign = moldura::minisign;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::string base64(const std::uint8_t* bytes, std::size_t size)
{
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

std::string key_text(const minisign::PublicKey& key)
{
    std::string line = "Ed";
    line.append(key.key_id.begin(), key.key_id.end());
    line.append(key.key.begin(), key.key.end());
    return "untrusted comment: key\n"
        + base64(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()) + "\n";
}

std::string signature_text(const minisign::Signature& signature)
{
    std::string line = signature.algorithm == minisign::Algorithm::Plain ? "Ed" : "ED";
    line.append(signature.key_id.begin(), signature.key_id.end());
    line.append(signature.signature.begin(), signature.signature.end());
    return "untrusted comment: signature\n"
        + base64(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())
        + "\ntrusted comment: " + signature.trusted_comment + "\n"
        + base64(signature.global_signature.data(), signature.global_signature.size()) + "\n";
}

void check_key_round_trip(std::string_view text)
{
    auto key = minisign::parse_public_key(text);
    if (key.value.has_value() == !key.refusal.empty())
        fail("a key reads with a refusal, or fails without one");
    if (!key.value)
        return;
    auto again = minisign::parse_public_key(key_text(*key.value));
    if (!again.value || again.value->key_id != key.value->key_id || again.value->key != key.value->key)
        fail("a key does not read back the same");
}

void check_signature_round_trip(std::string_view text)
{
    auto signature = minisign::parse_signature(text);
    if (signature.value.has_value() == !signature.refusal.empty())
        fail("a signature reads with a refusal, or fails without one");
    if (!signature.value)
        return;
    if (signature.value->trusted_comment.find('\n') != std::string::npos)
        fail("a trusted comment holds a line break");
    auto again = minisign::parse_signature(signature_text(*signature.value));
    const auto& a = *signature.value;
    if (!again.value || again.value->algorithm != a.algorithm || again.value->key_id != a.key_id
        || again.value->signature != a.signature || again.value->trusted_comment != a.trusted_comment
        || again.value->global_signature != a.global_signature)
        fail("a signature does not read back the same");
}

void check_verification(std::string_view key_part, std::string_view signature_part)
{
    auto key = minisign::parse_public_key(key_part);
    auto signature = minisign::parse_signature(signature_part);
    if (!key.value || !signature.value)
        return;
    if (!minisign::check_before_file(*key.value, *signature.value).empty())
        return;
    static constexpr std::string_view file = "a package\n";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, bytes, file.size(), nullptr, 0);
    if (signature.value->algorithm == minisign::Algorithm::Plain)
        minisign::check_signed_message(*key.value, *signature.value, { bytes, file.size() });
    else
        minisign::check_signed_message(*key.value, *signature.value, { digest, sizeof digest });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (sodium_init() < 0)
        fail("libsodium does not start");
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_key_round_trip(bytes);
    check_signature_round_trip(bytes);
    if (auto nul = bytes.find('\0'); nul != std::string_view::npos)
        check_verification(bytes.substr(0, nul), bytes.substr(nul + 1));
    return 0;
}
