#pragma once

// The one stored credential that holds the session token: its handle, the texts it is stored under, the
// limits every operation checks first, and the three operations the shell uses on it. The platform's store
// lies behind credential_store.hpp.

#include "../core/messages.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sorvi_desktop {

struct CredentialFailure {
    enum class Kind {
        NoStoredCredential, // nothing is stored under the entry
        NoAccess, // the store cannot be reached or opened
        SystemFailure, // any other failure of the store; system_code says which
        NotText, // the stored secret is no valid text
        OverLimit, // a text is longer than the store takes; detail names it and its limit
        EmptyTargetName,
    } kind;
    std::string detail;
    std::uint32_t system_code = 0;
};

// The texts of the credential, derived once from the service and the user; it holds no secret and touches no
// store.
class CredentialEntry {
public:
    CredentialEntry(std::string service, std::string user);

    const std::string& service() const { return service_; }
    const std::string& user() const { return user_; }
    const std::string& user_name() const { return user_name_; }
    // user + "." + service
    const std::string& target_name() const { return target_name_; }
    const std::string& target_alias() const { return target_alias_; }
    const std::string& comment() const { return comment_; }

private:
    std::string service_;
    std::string user_;
    std::string user_name_;
    std::string target_name_;
    std::string target_alias_;
    std::string comment_;
};

// The limits of the four texts, in bytes of UTF-8, tested in this order: user name at most 513, target name
// not empty and at most 32,767, target alias at most 256, comment at most 256.
std::expected<void, CredentialFailure> check_limits(const CredentialEntry& entry);
// A secret's UTF-16 form: at most 1,280 code units (2,560 bytes).
std::expected<void, CredentialFailure> check_secret_limit(std::u16string_view secret);

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD. Text that is_utf8 accepts converts exactly.
std::u16string to_utf16(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate gives NotText.
std::expected<std::string, CredentialFailure> from_utf16(std::u16string_view text);
// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. U+0000 is text.
bool is_utf8(std::string_view text);

// Overwrites memory with zeros in a way the compiler keeps.
void wipe(void* data, std::size_t size);

// Wipes a string's characters when it goes out of scope. A string that grows may leave copies behind, so
// reserve what it will need before it holds a secret.
template <class Text> class WipeOnExit {
public:
    explicit WipeOnExit(Text& text)
        : text_(text)
    {
    }
    ~WipeOnExit() { wipe(text_.data(), text_.size() * sizeof(typename Text::value_type)); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Text& text_;
};

// The entry for the service's origin under the application identifier, or the one sentence of its failure.
std::expected<CredentialEntry, Message> open_credential();

// Stores `secret` as the credential's secret, replacing whatever the entry held.
std::expected<void, CredentialFailure> write_secret(const CredentialEntry& entry, std::string_view secret);
// The stored secret; NoStoredCredential when there is none.
std::expected<std::string, CredentialFailure> read_secret(const CredentialEntry& entry);
// Removes the credential; NoStoredCredential when there is none.
std::expected<void, CredentialFailure> remove_credential(const CredentialEntry& entry);
// Ends the calls to the store under way, which fail as NoAccess: a call may be waiting on the system's
// unlock prompt, and the program ends without waiting for the person.
void cancel_credential_calls();

} // namespace sorvi_desktop
