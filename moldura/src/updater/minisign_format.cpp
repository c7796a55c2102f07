/*
 * Reads minisign public keys and signatures from text and checks them with libsodium. A text is
 * accepted raw, starting with its untrusted comment line, or as one base64 line that decodes to
 * such a text; a key may also be given as its bare base64 key line. Lines splits the text, and
 * decode_base64 insists on exact lengths. Each decoded line holds an algorithm tag, a key id and
 * then the key or signature. check_before_file matches key ids and verifies the global signature,
 * and check_signed_message verifies the signature over the message; an empty refusal means
 * success.
 */
#include "minisign_format.hpp"

#include <moldura/updater_messages.hpp>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace moldura::minisign {

namespace {

namespace messages = moldura::updater::messages;

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Hands out a text's lines one at a time; a line ends at "\n", and carriage returns before it are dropped.
class Lines {
public:
    explicit Lines(std::string_view text)
        : rest_(text)
    {
    }

    // A last line without "\n" is still returned, and after it next gives nothing. Any number of
    // trailing carriage returns are stripped.
    std::optional<std::string_view> next()
    {
        if (rest_.empty())
            return std::nullopt;
        auto end = rest_.find('\n');
        auto line = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view {} : rest_.substr(end + 1);
        while (line.ends_with('\r'))
            line.remove_suffix(1);
        return line;
    }

    // Only blank lines may follow what was read.
    bool only_blank_left() const
    {
        return std::ranges::all_of(
            rest_, [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
    }

private:
    std::string_view rest_;
};

std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Standard base64 with its padding, nothing else on the line, decoding to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t size)
{
    // sodium_init is negative only on failure and may be called repeatedly, so each entry point
    // calls it.
    if (sodium_init() < 0)
        return std::nullopt;
    // The buffer holds one byte more than `size`. The check below then refuses any decoded length
    // other than `size`. No characters are ignored and `end` must reach the text's end, so any
    // stray character or whitespace fails.
    std::vector<std::uint8_t> bytes(size + 1);
    std::size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &decoded, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size() || decoded != size)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

// The text of a base64-encoded minisign text, when `text` is one line of base64 whose bytes begin with the
// untrusted comment.
std::optional<std::string> decode_encoded_text(std::string_view text)
{
    auto line = trim(text);
    // Input longer than 16384 characters is refused before decoding. The buffer is as long as the
    // base64 text, which is always longer than what it decodes to.
    if (line.empty() || line.size() > 16384 || sodium_init() < 0)
        return std::nullopt;
    std::string bytes(line.size(), '\0');
    std::size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), line.data(),
            line.size(), nullptr, &decoded, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != line.data() + line.size())
        return std::nullopt;
    bytes.resize(decoded);
    // Bytes that decode but do not begin with the untrusted comment are not taken as a minisign
    // text, and the callers then try their other forms.
    if (!bytes.starts_with(untrusted_prefix))
        return std::nullopt;
    return bytes;
}

// Decoded line sizes: two algorithm bytes, an 8-byte key id, then a 32-byte key or a 64-byte
// signature.
constexpr std::size_t key_line_size = 2 + 8 + 32;
constexpr std::size_t signature_line_size = 2 + 8 + 64;

Parsed<PublicKey> parse_key_line(std::string_view line)
{
    auto bytes = decode_base64(line, key_line_size);
    if (!bytes)
        return { std::nullopt, messages::key_invalid };
    // A key is accepted only with the tag "Ed", and the two bytes are compared case-sensitively.
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return { std::nullopt, messages::key_algorithm_unknown };
    PublicKey key;
    std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes->begin() + 2 + key.key_id.size(), key.key.size(), key.key.begin());
    return { key, {} };
}

Parsed<PublicKey> parse_key_text(std::string_view text)
{
    Lines lines(text);
    auto comment = lines.next();
    // A key text is exactly one comment line and one key line, with nothing but blank lines after
    // them.
    if (!comment || !comment->starts_with(untrusted_prefix))
        return { std::nullopt, messages::key_invalid };
    auto key_line = lines.next();
    if (!key_line || !lines.only_blank_left())
        return { std::nullopt, messages::key_invalid };
    return parse_key_line(*key_line);
}

Parsed<Signature> parse_signature_text(std::string_view text)
{
    Lines lines(text);
    auto comment = lines.next();
    if (!comment || !comment->starts_with(untrusted_prefix))
        return { std::nullopt, messages::signature_comment_missing };

    auto signature_line = lines.next();
    if (!signature_line)
        return { std::nullopt, messages::signature_line_invalid };
    auto bytes = decode_base64(*signature_line, signature_line_size);
    if (!bytes)
        return { std::nullopt, messages::signature_line_invalid };
    Signature signature;
    // The two tag bytes choose the algorithm: "Ed" means plain and "ED" means prehashed; any other
    // tag is refused.
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd')
        signature.algorithm = Algorithm::Plain;
    else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D')
        signature.algorithm = Algorithm::Prehashed;
    else
        return { std::nullopt, messages::signature_algorithm_unknown };
    std::copy_n(bytes->begin() + 2, signature.key_id.size(), signature.key_id.begin());
    std::copy_n(bytes->begin() + 2 + signature.key_id.size(), signature.signature.size(),
        signature.signature.begin());

    auto trusted = lines.next();
    if (!trusted || !trusted->starts_with(trusted_prefix))
        return { std::nullopt, messages::trusted_comment_missing };
    // The prefix includes its trailing space, so the stored comment starts just after it;
    // check_before_file appends exactly this remainder.
    signature.trusted_comment = trusted->substr(trusted_prefix.size());

    auto global_line = lines.next();
    if (!global_line)
        return { std::nullopt, messages::global_signature_invalid };
    auto global = decode_base64(*global_line, signature.global_signature.size());
    if (!global)
        return { std::nullopt, messages::global_signature_invalid };
    std::ranges::copy(*global, signature.global_signature.begin());

    if (!lines.only_blank_left())
        return { std::nullopt, messages::signature_trailing_text };
    return { std::move(signature), {} };
}

} // namespace

Parsed<PublicKey> parse_public_key(std::string_view text)
{
    // Three forms are tried in order: a raw text, a base64 text, and a bare key line after
    // trimming. Base64 that decodes to something other than a minisign text falls through to the
    // bare-line parse.
    if (text.starts_with(untrusted_prefix))
        return parse_key_text(text);
    if (auto decoded = decode_encoded_text(text))
        return parse_key_text(*decoded);
    return parse_key_line(trim(text));
}

Parsed<Signature> parse_signature(std::string_view text)
{
    if (text.starts_with(untrusted_prefix))
        return parse_signature_text(text);
    if (auto decoded = decode_encoded_text(text))
        return parse_signature_text(*decoded);
    // A signature, unlike a key, has no bare-line form.
    return { std::nullopt, messages::signature_comment_missing };
}

std::string_view check_before_file(const PublicKey& key, const Signature& signature)
{
    if (sodium_init() < 0)
        return messages::signature_mismatch;
    // Key ids are compared before any cryptography, so a signature made with another key gets its
    // own refusal.
    if (signature.key_id != key.key_id)
        return messages::signature_other_key;
    // The global signature covers the 64 signature bytes followed by the trusted comment's bytes.
    std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
    covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(
            signature.global_signature.data(), covered.data(), covered.size(), key.key.data())
        != 0)
        return messages::trusted_comment_mismatch;
    return {};
}

std::string_view check_signed_message(
    const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message)
{
    if (sodium_init() < 0)
        return messages::signature_mismatch;
    // Verifies against the message exactly as given; whether that is the file or its digest is up
    // to the caller.
    if (crypto_sign_verify_detached(
            signature.signature.data(), message.data(), message.size(), key.key.data())
        != 0)
        return messages::signature_mismatch;
    return {};
}

} // namespace moldura::minisign
