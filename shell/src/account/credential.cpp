/*
 * Gives the credential entry its texts and checks them, and the secret, against the store's limits
 * before any call reaches credential_store. Every write, read and removal runs check_limits first.
 * A write also requires UTF-8 and measures the secret in UTF-16 code units, wiping that copy on
 * every return. Wiping uses SecureZeroMemory on Windows and sodium_memzero elsewhere.
 */
#include "credential.hpp"

#include "credential_store.hpp"

#include <moldura/expected.hpp>
#include <moldura/utf8.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <sodium.h>
#endif

#include <optional>

namespace sorvi_desktop {
namespace {

using Failure = CredentialFailure;
using Kind = CredentialFailure::Kind;

// Nothing reads it; it says who stored the credential.
constexpr std::string_view credential_comment = "Sorvi desktop session, stored by SorviDesktop/0.1.0";

// The four text limits are in bytes of UTF-8; the secret's limit is in UTF-16 code units.
constexpr std::size_t user_name_limit = 513;
constexpr std::size_t target_name_limit = 32'767;
constexpr std::size_t target_alias_limit = 256;
constexpr std::size_t comment_limit = 256;
constexpr std::size_t secret_unit_limit = 1'280; // 2,560 bytes of UTF-16

// Builds the detail text, so over_limit("comment", 256, "bytes") gives "comment over 256 bytes".
std::unexpected<Failure> over_limit(std::string_view item, std::size_t limit, std::string_view unit)
{
    return std::unexpected(Failure {
        Kind::OverLimit, std::string(item) + " over " + std::to_string(limit) + " " + std::string(unit) });
}

// The code point that starts at `at`, which moves past it; none for a malformed sequence, of which `at` skips
// one byte.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at)
{
    moldura::Utf8Sequence sequence = moldura::first_utf8_sequence(text.substr(at));
    // A malformed sequence moves one byte on, so each bad byte becomes its own replacement in
    // to_utf16.
    at += sequence.code_point ? sequence.length : 1;
    return sequence.code_point;
}

} // namespace

// The members are initialized in declaration order, so user_ and service_ are set before
// user_name_ and target_name_ read them. The user "alice" and the service "svc" give the target
// name "alice.svc"; the target alias stays empty.
CredentialEntry::CredentialEntry(std::string service, std::string user)
    : service_(std::move(service))
    , user_(std::move(user))
    , user_name_(user_)
    , target_name_(user_ + "." + service_)
    , comment_(credential_comment)
{
}

// The first failing check is the one returned, in the order user name, target name, alias,
// comment.
std::expected<void, Failure> check_limits(const CredentialEntry& entry)
{
    if (entry.user_name().size() > user_name_limit)
        return over_limit("user name", user_name_limit, "bytes");
    if (entry.target_name().empty())
        return std::unexpected(Failure { Kind::EmptyTargetName, "empty target name" });
    if (entry.target_name().size() > target_name_limit)
        return over_limit("target name", target_name_limit, "bytes");
    if (entry.target_alias().size() > target_alias_limit)
        return over_limit("target alias", target_alias_limit, "bytes");
    if (entry.comment().size() > comment_limit)
        return over_limit("comment", comment_limit, "bytes");
    return {};
}

std::expected<void, Failure> check_secret_limit(std::u16string_view secret)
{
    // Counted in units but reported in bytes, so 1,281 units give "secret over 2560 bytes of
    // UTF-16".
    if (secret.size() > secret_unit_limit)
        return over_limit("secret", secret_unit_limit * 2, "bytes of UTF-16");
    return {};
}

std::u16string to_utf16(std::string_view text)
{
    std::u16string units;
    units.reserve(text.size()); // never more units than bytes, so a secret is never copied by a regrowth
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = next_code_point(text, at).value_or(U'\uFFFD');
        if (code < 0x10000) {
            units += char16_t(code);
        } else {
            // A code point past U+FFFF is split into a surrogate pair: U+1F600 less 0x10000 is
            // 0xF600, giving 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200).
            code -= 0x10000;
            units += char16_t(0xD800 + (code >> 10));
            units += char16_t(0xDC00 + (code & 0x3FF));
        }
    }
    return units;
}

std::expected<std::string, Failure> from_utf16(std::u16string_view units)
{
    std::string text;
    text.reserve(units.size() * 3); // the most a unit can take, so a secret is never copied by a regrowth
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        // A high surrogate followed by a low one is joined into one code point and both units are
        // consumed; any other surrogate, alone or in the wrong order, ends the conversion.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00
            && units[i + 1] <= 0xDFFF) {
            moldura::append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Clears what was converted so far before the failure, since it is part of the secret.
            wipe(text.data(), text.size());
            return std::unexpected(Failure { Kind::NotText, "unpaired surrogate in the stored secret" });
        } else {
            moldura::append_utf8(text, unit);
        }
    }
    return text;
}

bool is_utf8(std::string_view text)
{
    return moldura::is_utf8(text);
}

void wipe(void* data, std::size_t size)
{
    // Zeroing that the compiler may not drop as a dead store.
#ifdef _WIN32
    SecureZeroMemory(data, size);
#else
    sodium_memzero(data, size);
#endif
}

std::expected<void, Failure> write_secret(const CredentialEntry& entry, std::string_view secret)
{
    if (auto limits = check_limits(entry); !limits)
        return limits;
    // Stored as it stands, so a text that is not UTF-8 would come back as something else.
    if (!is_utf8(secret))
        return std::unexpected(Failure { Kind::NotText, "the secret is not UTF-8 text" });
    // Converted only to measure the secret; the store gets the original UTF-8 text.
    std::u16string units = to_utf16(secret);
    WipeOnExit wipe_units(units);
    if (auto limit = check_secret_limit(units); !limit)
        return limit;
    return credential_store::write(entry, secret);
}

std::expected<std::string, Failure> read_secret(const CredentialEntry& entry)
{
    if (auto limits = check_limits(entry); !limits)
        return moldura::failure_of(std::move(limits));
    return credential_store::read(entry);
}

std::expected<void, Failure> remove_credential(const CredentialEntry& entry)
{
    if (auto limits = check_limits(entry); !limits)
        return limits;
    return credential_store::remove(entry);
}

void cancel_credential_calls()
{
    credential_store::cancel_calls();
}

} // namespace sorvi_desktop
