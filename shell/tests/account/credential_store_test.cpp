// The session credential in a real Secret Service (see secret_service_session.sh, which CTest runs this in),
// with secret-tool as the other program that reads and writes the same item.

#include "account/credential.hpp"

#include "locked_keyring.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <optional>

namespace sorvi_desktop {
namespace {

using Kind = CredentialFailure::Kind;

CredentialEntry entry()
{
    auto opened = open_credential();
    if (!opened)
        throw std::runtime_error(opened.error());
    return *opened;
}

std::string attributes()
{
    return "service '" + entry().service() + "' username '" + entry().user() + "'";
}

// What secret-tool prints for the entry's attributes, or none when it finds nothing.
std::optional<std::string> secret_tool_lookup()
{
    std::FILE* pipe = ::popen(("secret-tool lookup " + attributes()).c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

// Stores the bytes as another program would, under the entry's attributes.
void secret_tool_store(std::string_view bytes)
{
    std::FILE* pipe
        = ::popen(("secret-tool store --label='stored by another program' " + attributes()).c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), pipe), bytes.size());
    int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// How many items secret-tool finds under the entry's attributes.
std::size_t items_stored()
{
    std::FILE* pipe = ::popen(("secret-tool search --all " + attributes() + " 2>&1").c_str(), "r");
    if (!pipe)
        return 0;
    std::string output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    ::pclose(pipe);
    std::size_t count = 0;
    for (std::size_t at = output.find("[/"); at != output.npos; at = output.find("[/", at + 1))
        ++count;
    return count;
}

class CredentialStore : public ::testing::Test {
protected:
    void SetUp() override { (void)remove_credential(entry()); }
    void TearDown() override { (void)remove_credential(entry()); }
};

TEST_F(CredentialStore, WritesReplacesReadsAndRemovesTheSecret)
{
    const std::string first = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string second = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

    ASSERT_TRUE(write_secret(entry(), first).has_value());
    EXPECT_EQ(read_secret(entry()).value_or("?"), first);
    EXPECT_EQ(secret_tool_lookup(), first);

    ASSERT_TRUE(write_secret(entry(), second).has_value());
    EXPECT_EQ(read_secret(entry()).value_or("?"), second);
    EXPECT_EQ(items_stored(), 1u);

    ASSERT_TRUE(remove_credential(entry()).has_value());
    EXPECT_EQ(secret_tool_lookup(), std::nullopt);
    auto read = read_secret(entry());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::NoStoredCredential);
    auto removed = remove_credential(entry());
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind, Kind::NoStoredCredential);
}

TEST_F(CredentialStore, KeepsAnyTextWithinTheLimitExactly)
{
    const std::string cases[] = {
        "",
        std::string("ends with NUL\0", 14),
        std::string(1280, 'a'),
        [] {
            std::string text;
            for (int i = 0; i < 640; ++i)
                text += "😀";
            return text;
        }(),
        "ção e acentuação",
    };
    for (const auto& secret : cases) {
        SCOPED_TRACE(secret.size());
        ASSERT_TRUE(write_secret(entry(), secret).has_value());
        auto read = read_secret(entry());
        ASSERT_TRUE(read.has_value()) << read.error().detail;
        EXPECT_TRUE(*read == secret);
    }
}

TEST_F(CredentialStore, WritesNothingOverTheLimit)
{
    ASSERT_TRUE(write_secret(entry(), "kept").has_value());

    auto written = write_secret(entry(), std::string(1281, 'a'));

    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, Kind::OverLimit);
    EXPECT_EQ(read_secret(entry()).value_or("?"), "kept");
}

TEST_F(CredentialStore, ReadsAndReplacesWhatAnotherProgramStored)
{
    secret_tool_store("stored elsewhere ção");
    EXPECT_EQ(read_secret(entry()).value_or("?"), "stored elsewhere ção");

    ASSERT_TRUE(write_secret(entry(), "ours").has_value());
    EXPECT_EQ(secret_tool_lookup(), "ours");
    EXPECT_EQ(items_stored(), 1u);
}

TEST_F(CredentialStore, RefusesStoredBytesThatAreNotTextAndLeavesThemStored)
{
    secret_tool_store("\xFF\xFE\x00\xD8");

    auto read = read_secret(entry());

    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::NotText);
    EXPECT_EQ(items_stored(), 1u);
}

// Run in a session of its own (see the CTest entries): the collection stays locked to the end.
TEST(LockedCredentialStore, ReadWriteAndRemoveEachReportNoAccessAndTheItemStays)
{
    using testing::items_under;
    using testing::within_deadline;
    const std::string stored = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    (void)remove_credential(entry());
    ASSERT_TRUE(write_secret(entry(), stored).has_value());
    testing::lock_default_collection();
    ASSERT_EQ(items_under(entry()), (testing::ItemsFound { 0, 1 }));

    auto read = within_deadline("read", [] { return read_secret(entry()); });
    auto written = within_deadline("write", [] { return write_secret(entry(), "replacement"); });
    auto removed = within_deadline("remove", [] { return remove_credential(entry()); });

    ASSERT_FALSE(read.has_value());
    ASSERT_FALSE(written.has_value());
    ASSERT_FALSE(removed.has_value());
    for (const auto* failure : { &read.error(), &written.error(), &removed.error() }) {
        EXPECT_EQ(failure->kind, Kind::NoAccess) << failure->detail;
        EXPECT_FALSE(failure->detail.empty());
    }
    EXPECT_EQ(items_under(entry()), (testing::ItemsFound { 0, 1 }));
    // Other programs see it as locked too, and get no secret.
    EXPECT_EQ(secret_tool_lookup(), std::nullopt);
}

// Run where no Secret Service answers (see the CTest entries).
TEST(CredentialStoreWithoutSecretService, ReportsNoAccessForEveryOperation)
{
    auto written = write_secret(entry(), "secret");
    auto read = read_secret(entry());
    auto removed = remove_credential(entry());

    ASSERT_FALSE(written.has_value());
    ASSERT_FALSE(read.has_value());
    ASSERT_FALSE(removed.has_value());
    for (const auto* failure : { &written.error(), &read.error(), &removed.error() }) {
        EXPECT_EQ(failure->kind, Kind::NoAccess) << failure->detail;
        EXPECT_FALSE(failure->detail.empty());
    }
}

} // namespace
} // namespace sorvi_desktop
