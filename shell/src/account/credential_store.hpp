// shell/src/account/credential_store.hpp
#pragma once

// The platform's credential store, reached only through the operations of credential.hpp, which check the
// limits before calling in. One implementation a platform: the Secret Service on Linux, the Credential
// Manager on Windows.

#include "credential.hpp"
#include <expected>
#include <string>
#include <string_view>
namespace sorvi_desktop::credential_store {
std::expected<void, CredentialFailure> write(const CredentialEntry& entry, std::string_view secret);
std::expected<std::string, CredentialFailure> read(const CredentialEntry& entry);
std::expected<void, CredentialFailure> remove(const CredentialEntry& entry);
// Ends the calls under way, which fail as NoAccess; later calls run as before.
void cancel_calls();
} // namespace sorvi_desktop::credential_store
