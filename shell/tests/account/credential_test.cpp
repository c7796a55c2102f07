/*
 * Tests the credential entry's derived texts, its limit checks and their order, the secret's
 * limit, and the conversions between UTF-8 and UTF-16. Each test builds its inputs, runs one
 * function of the credential code and compares the result, or the failure's kind and detail, with
 * the expected values. Some inputs are sized from multi-byte characters so that their byte count
 * and their character or unit count differ.
 */
#include "account/credential.hpp"
#include "core/service.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace sorvi_desktop {
namespace {

using Kind = CredentialFailure::Kind;

// Concatenates piece the given number of times; with "ç" (two bytes of UTF-8), 256 copies make 512
// bytes.
std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The target name is the origin, a dot and the identifier, so it is two parts joined rather than
// either alone.
TEST(CredentialEntry, DerivesItsTextsFromTheIdentifierAndTheOrigin)
{
    auto entry = open_credential();
    ASSERT_TRUE(entry.has_value()) << entry.error();

    EXPECT_EQ(entry->service(), "br.com.sorvi.desktop");
    EXPECT_EQ(entry->user(), SERVICE_ORIGIN);
    EXPECT_EQ(entry->user_name(), SERVICE_ORIGIN);
    EXPECT_EQ(entry->target_name(), std::string(SERVICE_ORIGIN) + ".br.com.sorvi.desktop");
    EXPECT_EQ(entry->target_alias(), "");
    EXPECT_FALSE(entry->comment().empty());
    EXPECT_LE(entry->comment().size(), 256u);
    EXPECT_TRUE(check_limits(*entry).has_value());
}

struct LimitCase {
    std::string_view name;
    std::string service;
    std::string user;
    // The exact detail text expected from check_limits, compared whole.
    std::optional<std::string_view> failing_item; // none: within every limit
};

TEST(CredentialEntry, ChecksTheLimitsInOrder)
{
    // The target name adds the user and a dot to the service, so a service of 32,765 bytes with
    // user "u" gives 1 + 1 + 32,765 = 32,767 bytes.
    const LimitCase cases[] = {
        { "user name of 513 bytes", "s", std::string(513, 'u'), std::nullopt },
        { "user name of 514 bytes", "s", std::string(514, 'u'), "user name over 513 bytes" },
        { "user name of 513 bytes in two-byte characters", "s", repeated("ç", 256) + "u", std::nullopt },
        { "user name of 514 bytes in two-byte characters", "s", repeated("ç", 257),
            "user name over 513 bytes" },
        { "target name of 32,767 bytes", std::string(32'767 - 2, 's'), "u", std::nullopt },
        { "target name of 32,768 bytes", std::string(32'768 - 2, 's'), "u", "target name over 32767 bytes" },
        { "both over: the user name first", std::string(40'000, 's'), std::string(600, 'u'),
            "user name over 513 bytes" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CredentialEntry entry(c.service, c.user);
        auto checked = check_limits(entry);
        if (!c.failing_item) {
            EXPECT_TRUE(checked.has_value()) << checked.error().detail;
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().kind, Kind::OverLimit);
        EXPECT_EQ(checked.error().detail, *c.failing_item);
    }
}

TEST(CredentialEntry, RefusesEveryOperationOverALimitBeforeTheStore)
{
    // A 514-byte user name makes read, write and remove each fail the same way.
    CredentialEntry entry("s", std::string(514, 'u'));
    auto written = write_secret(entry, "secret");
    auto read = read_secret(entry);
    auto removed = remove_credential(entry);
    ASSERT_FALSE(written.has_value());
    ASSERT_FALSE(read.has_value());
    ASSERT_FALSE(removed.has_value());
    for (auto kind : { written.error().kind, read.error().kind, removed.error().kind })
        EXPECT_EQ(kind, Kind::OverLimit);
}

TEST(CredentialSecret, CountsItsLimitInUtf16CodeUnits)
{
    // The limit is 1,280 UTF-16 units; a character outside the Basic Multilingual Plane takes two
    // units, so 640 emoji reach it and one more "a" passes it.
    const std::pair<std::string, bool> cases[] = {
        { std::string(1280, 'a'), true },
        { std::string(1281, 'a'), false },
        { repeated("é", 1280), true }, // 2,560 bytes of UTF-8, 1,280 units
        { repeated("😀", 640), true }, // 2,560 bytes of UTF-8, 1,280 units in surrogate pairs
        { repeated("😀", 640) + "a", false },
        { "", true },
    };
    for (const auto& [secret, fits] : cases) {
        SCOPED_TRACE(secret.size());
        auto checked = check_secret_limit(to_utf16(secret));
        EXPECT_EQ(checked.has_value(), fits);
        if (!fits) {
            EXPECT_EQ(checked.error().kind, Kind::OverLimit);
            EXPECT_EQ(checked.error().detail, "secret over 2560 bytes of UTF-16");
        }
    }
}

TEST(CredentialText, ConvertsBetweenUtf8AndUtf16)
{
    // Embedded NULs survive both ways, and U+FFFF and U+10FFFF mark the top of the Basic
    // Multilingual Plane and of Unicode.
    const std::pair<std::string, std::u16string> cases[] = {
        { "abc", u"abc" },
        { "ção", u"ção" },
        { "\xF0\x9F\x98\x80", u"\xD83D\xDE00" },
        { std::string("a\0b\0", 4), std::u16string(u"a\0b\0", 4) },
        { "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\xFFFF\xDBFF\xDFFF" },
        { "", u"" },
    };
    for (const auto& [utf8, utf16] : cases) {
        SCOPED_TRACE(utf8);
        EXPECT_TRUE(is_utf8(utf8));
        EXPECT_EQ(to_utf16(utf8), utf16);
        auto back = from_utf16(utf16);
        ASSERT_TRUE(back.has_value()) << back.error().detail;
        EXPECT_EQ(*back, utf8);
    }
}

TEST(CredentialText, RefusesUnpairedSurrogatesAsNotText)
{
    // A high surrogate must be followed directly by a low one; a lone unit of either kind, or a
    // low one before a high one, is refused.
    const std::u16string cases[] = {
        u"\xD83D",
        u"a\xD83D"
        u"b",
        u"\xDE00",
        u"\xDE00\xD83D",
        u"\xD83D\xD83D\xDE00",
    };
    for (const auto& units : cases) {
        auto text = from_utf16(units);
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error().kind, Kind::NotText);
    }
}

TEST(CredentialText, TellsWellFormedUtf8)
{
    const std::string malformed[] = {
        "\x80",
        "\xC0\x80", // overlong
        "\xC1\xBF",
        "\xE0\x80\xAF",
        "\xED\xA0\x80", // a surrogate
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xF5\x80\x80\x80",
        "\xC3", // cut short
        "\xE2\x82",
        "a\xFF",
    };
    for (const auto& text : malformed) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_FALSE(is_utf8(text));
        // Malformed input does not make to_utf16 fail: each such input shows up as at least one
        // U+FFFD in the result.
        EXPECT_NE(to_utf16(text).find(u'\xFFFD'), std::u16string::npos);
    }
}

TEST(CredentialSecret, RefusesToWriteASecretThatIsNotUtf8)
{
    auto entry = open_credential();
    ASSERT_TRUE(entry.has_value());
    // "\xFF\xFE" is not UTF-8, so writing it is refused as NotText.
    auto written = write_secret(*entry, "\xFF\xFE");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, Kind::NotText);
}

} // namespace
} // namespace sorvi_desktop
