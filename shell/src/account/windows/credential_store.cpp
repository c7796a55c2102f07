// The session credential in the Windows Credential Manager: one generic credential under the target name, its
// secret as UTF-16LE without a terminator. Installations old and new read each other's credential, so every
// field below is part of the stored form.

#include "credential_store.hpp"

#include <moldura/expected.hpp>

#include <windows.h>

#include <wincred.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvi_desktop::credential_store {

namespace {

CredentialFailure system_failure(const char* call, DWORD code)
{
    const auto detail = std::string(call) + " failed with code " + std::to_string(code);
    switch (code) {
    case ERROR_NOT_FOUND:
        return { CredentialFailure::Kind::NoStoredCredential, detail, code };
    case ERROR_NO_SUCH_LOGON_SESSION:
        return { CredentialFailure::Kind::NoAccess, detail, code };
    default:
        return { CredentialFailure::Kind::SystemFailure, detail, code };
    }
}

CredentialFailure not_text(std::string detail)
{
    return { CredentialFailure::Kind::NotText, std::move(detail), 0 };
}

// wchar_t is a UTF-16 code unit on Windows; c_str() supplies the terminating zero unit.
std::wstring wide(std::string_view text)
{
    const auto units = to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

} // namespace

std::expected<void, CredentialFailure> write(const CredentialEntry& entry, std::string_view secret)
{
    if (auto checked = check_limits(entry); !checked)
        return checked;
    auto units = to_utf16(secret);
    WipeOnExit wipe_units(units);
    if (auto checked = check_secret_limit(units); !checked)
        return checked;

    std::vector<std::uint8_t> blob(units.size() * 2);
    WipeOnExit wipe_blob(blob);
    for (std::size_t i = 0; i < units.size(); ++i) {
        blob[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
        blob[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
    // The blob is two bytes a unit, so the secret's limit above is also the blob's.

    auto target_name = wide(entry.target_name());
    auto comment = wide(entry.comment());
    auto target_alias = wide(entry.target_alias());
    auto user_name = wide(entry.user_name());
    CREDENTIALW credential {};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_name.data();
    credential.Comment = comment.data();
    credential.LastWritten = FILETIME {};
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = target_alias.data();
    credential.UserName = user_name.data();
    if (!CredWriteW(&credential, 0))
        return std::unexpected(system_failure("CredWriteW", GetLastError()));
    return {};
}

std::expected<std::string, CredentialFailure> read(const CredentialEntry& entry)
{
    if (auto checked = check_limits(entry); !checked)
        return moldura::failure_of(checked);

    const auto target_name = wide(entry.target_name());
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target_name.c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return std::unexpected(system_failure("CredReadW", GetLastError()));

    std::vector<std::uint8_t> blob(
        credential->CredentialBlob, credential->CredentialBlob + credential->CredentialBlobSize);
    WipeOnExit wipe_blob(blob);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);

    if (blob.size() % 2 != 0)
        return std::unexpected(not_text("the stored blob has an odd number of bytes"));
    std::u16string units(blob.size() / 2, u'\0');
    WipeOnExit wipe_units(units);
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
    return from_utf16(units);
}

std::expected<void, CredentialFailure> remove(const CredentialEntry& entry)
{
    if (auto checked = check_limits(entry); !checked)
        return checked;

    const auto target_name = wide(entry.target_name());
    if (!CredDeleteW(target_name.c_str(), CRED_TYPE_GENERIC, 0))
        return std::unexpected(system_failure("CredDeleteW", GetLastError()));
    return {};
}

// The Credential Manager's calls ask nobody and return at once: none is left to end.
void cancel_calls() { }

} // namespace sorvi_desktop::credential_store
