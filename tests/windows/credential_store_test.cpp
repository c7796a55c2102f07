// The session credential in wine's Credential Manager: the stored form field by field, what is read back, the
// failures and the limits. Each test works under a target name of its own and removes it afterwards.

#include "credential_store.hpp"
#include "import_hook.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <wincred.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using sorvi_desktop::CredentialEntry;
using sorvi_desktop::CredentialFailure;
namespace store = sorvi_desktop::credential_store;

// Converts with the store's own to_utf16 and widens each unit into a wchar_t (16 bits on Windows),
// so the expected names match, unit for unit, what the store hands to the API.
std::wstring wide(std::string_view text)
{
    const auto units = sorvi_desktop::to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

// Little-endian bytes, one pair per UTF-16 unit, which is the blob form expected here; for example
// u"ok" gives {'o', 0, 'k', 0}, and a surrogate pair gives four bytes.
std::vector<std::uint8_t> utf16le(std::u16string_view units)
{
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// A generic credential written as another program would.
void write_foreign(
    const CredentialEntry& entry, std::vector<std::uint8_t> blob, DWORD type = CRED_TYPE_GENERIC)
{
    auto target = wide(entry.target_name());
    // The user name, comment, attribute and persistence all differ from the store's own form, so a
    // later write by the store must visibly replace each of them.
    std::wstring user = L"someone-else";
    std::wstring comment = L"written by another program";
    CREDENTIAL_ATTRIBUTEW attribute {};
    std::wstring keyword = L"other:attribute";
    std::uint8_t value[] = { 1, 2, 3 };
    attribute.Keyword = keyword.data();
    attribute.ValueSize = sizeof value;
    attribute.Value = value;
    CREDENTIALW credential {};
    credential.Type = type;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    // An empty blob goes as a null pointer with size zero.
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user.data();
    // Only the generic credential carries the attribute; a domain password is written without one.
    if (type == CRED_TYPE_GENERIC) {
        credential.AttributeCount = 1;
        credential.Attributes = &attribute;
    }
    // In this void helper, a failed assertion ends only the helper and not the calling test.
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

// The raw stored credential, or null when none is stored under the target name and type.
struct Stored {
    // Set by CredReadW and freed with CredFree in the destructor; it stays null when the read
    // fails.
    PCREDENTIALW credential = nullptr;
    // GetLastError from a failed read, for example ERROR_NOT_FOUND after a remove.
    DWORD error = 0;
    Stored(const CredentialEntry& entry, DWORD type = CRED_TYPE_GENERIC)
    {
        if (!CredReadW(wide(entry.target_name()).c_str(), type, 0, &credential))
            error = GetLastError();
    }
    ~Stored()
    {
        if (credential)
            CredFree(credential);
    }
    // Needs a credential that was read; the bytes are copied exactly as stored, with nothing
    // trimmed.
    std::vector<std::uint8_t> blob() const
    {
        return { credential->CredentialBlob, credential->CredentialBlob + credential->CredentialBlobSize };
    }
};

// A session token as the service sends one: 43 characters of URL-safe base64.
const std::string token = "Zx8_3kLq-0aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456";

class CredentialStore : public testing::Test {
protected:
    // A target name per test, so that nothing one test leaves can satisfy another.
    CredentialEntry entry { std::string(SORVI_IDENTIFIER) + ".test."
            + testing::UnitTest::GetInstance()->current_test_info()->name(),
        SORVI_SERVICE_ORIGIN };

    // Both types are deleted because one test writes a domain password under the same target name;
    // a delete that finds nothing does no harm.
    void TearDown() override
    {
        const auto target = wide(entry.target_name());
        CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
        CredDeleteW(target.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0);
    }
};

TEST_F(CredentialStore, WritesEveryFieldOfTheStoredForm)
{
    ASSERT_TRUE(store::write(entry, token));

    const Stored stored(entry);
    ASSERT_NE(stored.credential, nullptr) << stored.error;
    const auto& c = *stored.credential;
    EXPECT_EQ(c.Flags, 0u);
    EXPECT_EQ(c.Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    // The target name is the service origin, a dot, then the entry's service name.
    EXPECT_EQ(std::wstring(c.TargetName), wide(std::string(SORVI_SERVICE_ORIGIN) + "." + entry.service()));
    EXPECT_EQ(std::wstring(c.TargetName), wide(entry.target_name()));
    ASSERT_NE(c.Comment, nullptr);
    EXPECT_EQ(std::wstring(c.Comment), wide(entry.comment()));
    EXPECT_LE(entry.comment().size(), 256u);
    EXPECT_FALSE(entry.comment().empty());
    // The token's 43 ASCII characters are one UTF-16 unit each, so 43 × 2 = 86 bytes.
    EXPECT_EQ(c.CredentialBlobSize, 86u);
    EXPECT_EQ(stored.blob(), utf16le(sorvi_desktop::to_utf16(token)));
    // Enterprise persistence, unlike the local-machine persistence of the foreign writer above.
    EXPECT_EQ(c.Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(c.AttributeCount, 0u);
    EXPECT_EQ(c.Attributes, nullptr);
    // The system may give an empty alias back as no alias at all.
    EXPECT_TRUE(c.TargetAlias == nullptr || std::wstring(c.TargetAlias).empty());
    ASSERT_NE(c.UserName, nullptr);
    EXPECT_EQ(std::wstring(c.UserName), wide(SORVI_SERVICE_ORIGIN));
}

// What CredWriteW received, copied while the call lasts; a text field is absent where the pointer was null.
struct ReceivedCredential {
    DWORD flags = 0;
    DWORD type = 0;
    DWORD persist = 0;
    DWORD attribute_count = 0;
    // Records only whether the pointer was null, since the attribute array itself is not copied.
    bool attributes_null = false;
    // The size is kept apart from the blob, because the bytes are copied only when the pointer is
    // set.
    DWORD blob_size = 0;
    std::vector<std::uint8_t> blob;
    std::optional<std::wstring> target_name;
    std::optional<std::wstring> comment;
    std::optional<std::wstring> target_alias;
    std::optional<std::wstring> user_name;
};

// Keeps a null text apart from an empty one, which the alias check further down depends on.
std::optional<std::wstring> copied(const wchar_t* text)
{
    return text ? std::optional<std::wstring>(text) : std::nullopt;
}

// Globals, because the replacement is a plain WINAPI function that can reach its state in no other
// way.
std::vector<ReceivedCredential> received_credentials;
test_support::ImportHook* cred_write_hook = nullptr;

// Copies every field while the call lasts, because the pointers are good only for its duration,
// then forwards the call so the credential is really stored.
BOOL WINAPI recording_cred_write(PCREDENTIALW credential, DWORD flags)
{
    ReceivedCredential received;
    received.flags = flags;
    received.type = credential->Type;
    received.persist = credential->Persist;
    received.attribute_count = credential->AttributeCount;
    received.attributes_null = credential->Attributes == nullptr;
    received.blob_size = credential->CredentialBlobSize;
    if (credential->CredentialBlob)
        received.blob.assign(
            credential->CredentialBlob, credential->CredentialBlob + credential->CredentialBlobSize);
    received.target_name = copied(credential->TargetName);
    received.comment = copied(credential->Comment);
    received.target_alias = copied(credential->TargetAlias);
    received.user_name = copied(credential->UserName);
    received_credentials.push_back(std::move(received));
    return cred_write_hook->original<decltype(&CredWriteW)>()(credential, flags);
}

// The system may give some fields back otherwise than it was handed them (an empty alias as none at all), so
// the call itself is what shows the stored form.
TEST_F(CredentialStore, CredWriteReceivesTheStoredForm)
{
    test_support::ImportHook hook(
        "advapi32.dll", "CredWriteW", reinterpret_cast<const void*>(&recording_cred_write));
    ASSERT_TRUE(hook.installed());
    cred_write_hook = &hook;
    received_credentials.clear();
    const auto written = store::write(entry, token);
    // Cleared before any assertion can leave the test, so that nothing points at the local hook
    // afterwards.
    cred_write_hook = nullptr;
    ASSERT_TRUE(written) << written.error().detail;

    ASSERT_EQ(received_credentials.size(), 1u);
    const auto& c = received_credentials.front();
    EXPECT_EQ(c.flags, 0u);
    EXPECT_EQ(c.type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(c.target_name, wide(std::string(SORVI_SERVICE_ORIGIN) + "." + entry.service()));
    EXPECT_EQ(c.comment, wide(entry.comment()));
    EXPECT_EQ(c.blob_size, 86u);
    EXPECT_EQ(c.blob, utf16le(sorvi_desktop::to_utf16(token)));
    EXPECT_EQ(c.persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(c.attribute_count, 0u);
    EXPECT_TRUE(c.attributes_null);
    // Here an empty alias must be passed as empty text, while on read-back the system may return
    // it as null.
    ASSERT_TRUE(c.target_alias) << "the alias must be the empty text, not a null pointer";
    EXPECT_EQ(*c.target_alias, L"");
    EXPECT_EQ(c.user_name, wide(SORVI_SERVICE_ORIGIN));
    EXPECT_EQ(Stored(entry).blob(), c.blob) << "the call was passed on to the store";
}

TEST_F(CredentialStore, ReadsBackWhatWasWritten)
{
    // Covers the token, an empty secret, accented text, characters beyond the basic plane that
    // need surrogate pairs, and zero bytes inside and at the end, which are built with explicit
    // lengths so std::string keeps them.
    const std::string secrets[] = {
        token,
        "",
        "Sessão válida — ok…",
        "beyond the basic plane: 😀𝄞",
        std::string("inner\0zero", 10),
        std::string("ends in zero\0", 13),
    };
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret);
        ASSERT_TRUE(store::write(entry, secret));
        // The blob is the secret's UTF-16LE form, with no terminator added.
        EXPECT_EQ(Stored(entry).blob(), utf16le(sorvi_desktop::to_utf16(secret)));
        const auto read = store::read(entry);
        ASSERT_TRUE(read) << read.error().detail;
        EXPECT_EQ(*read, secret);
    }
}

TEST_F(CredentialStore, WriteReplacesTheStoredCredential)
{
    // A foreign credential is written first, so that the store's writes must replace it.
    write_foreign(entry, utf16le(u"older"));
    ASSERT_TRUE(store::write(entry, "first"));
    ASSERT_TRUE(store::write(entry, "second"));

    EXPECT_EQ(store::read(entry).value(), "second");
    const Stored stored(entry);
    // The foreign user name, attribute and local-machine persistence are all gone after the write.
    EXPECT_EQ(std::wstring(stored.credential->UserName), wide(SORVI_SERVICE_ORIGIN));
    EXPECT_EQ(stored.credential->AttributeCount, 0u);
    EXPECT_EQ(stored.credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
}

TEST_F(CredentialStore, RemoveDeletesAndAbsentIsNoStoredCredential)
{
    const auto absent_read = store::read(entry);
    ASSERT_FALSE(absent_read);
    EXPECT_EQ(absent_read.error().kind, CredentialFailure::Kind::NoStoredCredential);
    // The system's own error number is passed through alongside the kind.
    EXPECT_EQ(absent_read.error().system_code, 1168u);

    const auto absent_remove = store::remove(entry);
    ASSERT_FALSE(absent_remove);
    EXPECT_EQ(absent_remove.error().kind, CredentialFailure::Kind::NoStoredCredential);
    EXPECT_EQ(absent_remove.error().system_code, 1168u);

    ASSERT_TRUE(store::write(entry, token));
    ASSERT_TRUE(store::remove(entry));
    EXPECT_EQ(Stored(entry).error, static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(store::read(entry).error().kind, CredentialFailure::Kind::NoStoredCredential);
    EXPECT_EQ(store::remove(entry).error().kind, CredentialFailure::Kind::NoStoredCredential);
}

TEST_F(CredentialStore, ReadsAGenericCredentialOfAnotherProgram)
{
    // The read accepts a generic credential with another user name, comment and attribute, as long
    // as it is under the same target name.
    write_foreign(entry, utf16le(u"from elsewhere é"));

    const auto read = store::read(entry);
    ASSERT_TRUE(read) << read.error().detail;
    EXPECT_EQ(*read, "from elsewhere é");
}

TEST_F(CredentialStore, ACredentialOfAnotherTypeIsNotFound)
{
    write_foreign(entry, utf16le(u"domain password"), CRED_TYPE_DOMAIN_PASSWORD);

    EXPECT_EQ(store::read(entry).error().kind, CredentialFailure::Kind::NoStoredCredential);
    EXPECT_EQ(store::remove(entry).error().kind, CredentialFailure::Kind::NoStoredCredential);
    // Read and remove look only at generic credentials, so the domain password under the same name
    // is left alone.
    EXPECT_NE(Stored(entry, CRED_TYPE_DOMAIN_PASSWORD).credential, nullptr) << "the other credential stays";
}

TEST_F(CredentialStore, StoredDataThatIsNotTextIsReportedAndKept)
{
    // An odd byte count, a single byte, a trailing high surrogate, a high surrogate not followed
    // by a low one, a lone low surrogate, and a low surrogate before a high one.
    const std::vector<std::vector<std::uint8_t>> blobs = {
        { 'a', 0, 'b' },
        { 0 },
        utf16le(u"ab\xD800"),
        utf16le(u"\xD800x"),
        utf16le(u"x\xDC00"),
        utf16le(u"\xDC00\xD800"),
    };
    for (const auto& blob : blobs) {
        SCOPED_TRACE(testing::PrintToString(blob));
        write_foreign(entry, blob);
        const auto read = store::read(entry);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, CredentialFailure::Kind::NotText);
        EXPECT_EQ(Stored(entry).blob(), blob) << "the credential stays as it was";
    }
}

TEST_F(CredentialStore, NothingIsStrippedFromTheBlob)
{
    // The trailing zero unit is read back as a zero byte: {'o', 0, 'k', 0, 0, 0} gives "ok\0".
    write_foreign(entry, { 'o', 0, 'k', 0, 0, 0 });
    EXPECT_EQ(store::read(entry).value(), std::string("ok\0", 3));

    write_foreign(entry, {});
    EXPECT_EQ(store::read(entry).value(), "");
}

TEST_F(CredentialStore, TheSecretMayTakeUpTo1280Units)
{
    struct Case {
        std::string secret;
        bool fits;
    };
    // 640 emoji make 1,280 UTF-16 units but 2,560 UTF-8 bytes, so the limit is counted in UTF-16
    // units.
    std::string pairs;
    for (int i = 0; i < 640; ++i)
        pairs += "😀";
    const Case cases[] = {
        { std::string(1280, 'k'), true },
        { std::string(1281, 'k'), false },
        { pairs, true }, // 1,280 units in 640 surrogate pairs
        { pairs + "k", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret.size());
        // Clears whatever the previous case stored, so the not-found check after a refused write
        // is meaningful; on the first pass the failed remove is ignored.
        store::remove(entry);
        const auto written = store::write(entry, c.secret);
        if (c.fits) {
            ASSERT_TRUE(written) << written.error().detail;
            // Two bytes per unit: 1,280 units give 2,560 bytes.
            EXPECT_EQ(Stored(entry).blob().size(), sorvi_desktop::to_utf16(c.secret).size() * 2);
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().kind, CredentialFailure::Kind::OverLimit);
            EXPECT_NE(written.error().detail.find("secret"), std::string::npos) << written.error().detail;
            // A refused write stores nothing at all, not even a truncated secret.
            EXPECT_EQ(Stored(entry).error, static_cast<DWORD>(ERROR_NOT_FOUND)) << "nothing is written";
        }
    }
}

TEST_F(CredentialStore, TheTextsAreCheckedFirstAndInOrder)
{
    // One character over the 513 that the third case accepts.
    const std::string long_user(514, 'u');
    const std::string long_service(32767, 's');
    struct Case {
        CredentialEntry entry;
        std::string item;
    };
    // The first case has both texts too long, but the user name must be the one reported, which
    // shows the order of the checks.
    const Case cases[] = {
        { CredentialEntry(long_service, long_user), "user name" },
        { CredentialEntry(long_service, std::string(SORVI_SERVICE_ORIGIN)), "target name" },
        { CredentialEntry(std::string(32766 - 513, 's'), std::string(513, 'u')), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // A secret of 1,281 units never fits, so even an entry whose texts pass still fails here,
        // on the secret.
        const auto written = store::write(c.entry, std::string(1281, 'k'));
        const auto read = store::read(c.entry);
        const auto removed = store::remove(c.entry);
        ASSERT_FALSE(written);
        if (c.item.empty()) {
            // Texts at their limits pass; the secret is what fails.
            EXPECT_NE(written.error().detail.find("secret"), std::string::npos) << written.error().detail;
            EXPECT_EQ(read.error().kind, CredentialFailure::Kind::NoStoredCredential);
            EXPECT_EQ(removed.error().kind, CredentialFailure::Kind::NoStoredCredential);
            continue;
        }
        // Read and remove check the texts as well, giving OverLimit with system code 0 and the
        // same item named in the detail.
        for (const auto* failure : { &written.error(), &read.error(), &removed.error() }) {
            EXPECT_EQ(failure->kind, CredentialFailure::Kind::OverLimit);
            EXPECT_NE(failure->detail.find(c.item), std::string::npos) << failure->detail;
            EXPECT_EQ(failure->system_code, 0u);
        }
    }
}

} // namespace
