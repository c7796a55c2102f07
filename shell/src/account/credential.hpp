#pragma once

// The session credential's handle and the rules shared by every form of the store.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sorvi_desktop {

struct CredentialFailure {
    enum class Kind { NoStoredCredential, NoAccess, SystemFailure, NotText, OverLimit, EmptyTargetName } kind;
    std::string detail;
    std::uint32_t system_code = 0;
};

// The four texts of the stored credential, fixed when the handle is made; it holds no secret.
class CredentialEntry {
public:
    CredentialEntry(std::string service, std::string user);

    const std::string& service() const { return service_; }
    const std::string& user() const { return user_; }
    const std::string& user_name() const { return user_; }
    const std::string& target_name() const { return target_name_; }
    const std::string& target_alias() const { return target_alias_; }
    const std::string& comment() const { return comment_; }

private:
    std::string service_;
    std::string user_;
    std::string target_name_;
    std::string target_alias_;
    std::string comment_;
};

std::expected<void, CredentialFailure> check_limits(const CredentialEntry& entry);
std::expected<void, CredentialFailure> check_secret_limit(std::u16string_view secret);

std::u16string to_utf16(std::string_view text);
// NotText on an unpaired surrogate.
std::expected<std::string, CredentialFailure> from_utf16(std::u16string_view units);

} // namespace sorvi_desktop
