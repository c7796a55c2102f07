// shell/src/account/credential_store.hpp
#pragma once
#include "credential.hpp"
#include <expected>
#include <string>
#include <string_view>
namespace sorvi_desktop::credential_store {
std::expected<void, CredentialFailure> write(const CredentialEntry& entry, std::string_view secret);
std::expected<std::string, CredentialFailure> read(const CredentialEntry& entry);
std::expected<void, CredentialFailure> remove(const CredentialEntry& entry);
}
