#include "credential.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace sorvi_desktop {

namespace {

// The Credential Manager's own limits, in bytes.
constexpr std::size_t max_user_name = 513;
constexpr std::size_t max_target_name = 32767;
constexpr std::size_t max_target_alias = 256;
constexpr std::size_t max_comment = 256;
constexpr std::size_t max_blob = 2560;

constexpr std::string_view comment_text = "sorvi-desktop credential store 0.3.1";

std::expected<void, CredentialFailure> within(std::string_view item, std::size_t size, std::size_t limit)
{
    if (size <= limit)
        return {};
    return std::unexpected(CredentialFailure { CredentialFailure::Kind::OverLimit,
        std::string(item) + " is over its limit of " + std::to_string(limit) + " bytes", 0 });
}

// The decoded part of a stored secret that turned out not to be text is still a copy of it.
void wipe(std::string& text)
{
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[i] = 0;
}

} // namespace

CredentialEntry::CredentialEntry(std::string service, std::string user)
    : service_(std::move(service))
    , user_(std::move(user))
    , target_name_(user_ + "." + service_)
    , comment_(comment_text)
{
}

std::expected<void, CredentialFailure> check_limits(const CredentialEntry& entry)
{
    if (auto checked = within("user name", entry.user_name().size(), max_user_name); !checked)
        return checked;
    if (entry.target_name().empty())
        return std::unexpected(
            CredentialFailure { CredentialFailure::Kind::EmptyTargetName, "the target name is empty", 0 });
    if (auto checked = within("target name", entry.target_name().size(), max_target_name); !checked)
        return checked;
    if (auto checked = within("target alias", entry.target_alias().size(), max_target_alias); !checked)
        return checked;
    return within("comment", entry.comment().size(), max_comment);
}

std::expected<void, CredentialFailure> check_secret_limit(std::u16string_view secret)
{
    return within("secret", secret.size() * 2, max_blob);
}

// A byte that does not begin a well-formed UTF-8 sequence becomes U+FFFD.
std::u16string to_utf16(std::string_view text)
{
    std::u16string units;
    // Never more units than bytes: the buffer does not move, so no stray copy of a secret is left behind.
    units.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6         ? 2
            : (lead >> 4) == 0xE         ? 3
            : (lead >> 3) == 0x1E        ? 4
                                         : 0;
        char32_t code = length == 1 ? lead
            : length == 2           ? (lead & 0x1F)
            : length == 3           ? (lead & 0x0F)
                                    : (lead & 0x07);
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
        constexpr char32_t least[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (valid)
            valid = code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            units.push_back(u'\uFFFD');
            i += 1;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return units;
}

std::expected<std::string, CredentialFailure> from_utf16(std::u16string_view units)
{
    std::string text;
    // Room for the longest form up front, so that no partial copy is left behind by a reallocation.
    text.reserve(units.size() * 3);
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t code = units[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00
            && units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            wipe(text);
            return std::unexpected(CredentialFailure {
                CredentialFailure::Kind::NotText, "unpaired surrogate at unit " + std::to_string(i), 0 });
        }
        if (code < 0x80) {
            text.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (code >> 6)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (code >> 12)));
            text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (code >> 18)));
            text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return text;
}

} // namespace sorvi_desktop
