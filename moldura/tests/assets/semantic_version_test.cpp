/*
 * Tests SemanticVersion::parse on valid and invalid texts. Each valid text must parse to the
 * listed fields and print back unchanged through to_string. Each invalid one must fail with a
 * message saying it is not a semantic version.
 */
#include <moldura/context.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using moldura::SemanticVersion;

TEST(SemanticVersion, ParsesValidVersions)
{
    struct Case {
        std::string text;
        SemanticVersion expected;
    };
    // The last case is the largest uint64 value; one more is refused below.
    const Case cases[] = {
        { "0.3.1", { 0, 3, 1, "", "" } },
        { "0.0.0", { 0, 0, 0, "", "" } },
        { "10.20.30", { 10, 20, 30, "", "" } },
        { "1.0.0-alpha", { 1, 0, 0, "alpha", "" } },
        { "1.0.0-alpha.1", { 1, 0, 0, "alpha.1", "" } },
        { "1.0.0-0.3.7", { 1, 0, 0, "0.3.7", "" } },
        { "1.0.0-x.7.z.92", { 1, 0, 0, "x.7.z.92", "" } },
        { "1.0.0-x-y-z.--", { 1, 0, 0, "x-y-z.--", "" } },
        { "1.0.0-alpha+001", { 1, 0, 0, "alpha", "001" } },
        { "1.0.0+20130313144700", { 1, 0, 0, "", "20130313144700" } },
        { "1.0.0-beta+exp.sha.5114f85", { 1, 0, 0, "beta", "exp.sha.5114f85" } },
        { "1.0.0+21AF26D3----117B344092BD", { 1, 0, 0, "", "21AF26D3----117B344092BD" } },
        { "18446744073709551615.0.0", { 18446744073709551615ull, 0, 0, "", "" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto version = SemanticVersion::parse(c.text);
        ASSERT_TRUE(version.has_value()) << version.error();
        EXPECT_EQ(*version, c.expected);
        // The round trip holds because an empty pre-release or build metadata prints as nothing.
        EXPECT_EQ(version->to_string(), c.text);
    }
}

TEST(SemanticVersion, RefusesTextsThatAreNotVersions)
{
    // Covers missing and extra core parts, leading zeros in the core and in a numeric pre-release
    // identifier, surrounding whitespace, empty identifiers, characters outside [0-9A-Za-z-], a
    // second '+' and a major one past the uint64 range.
    const std::string cases[] = {
        "",
        "0.3",
        "0.3.1.0",
        "v0.3.1",
        " 0.3.1",
        "0.3.1 ",
        "01.3.1",
        "0.03.1",
        "0.3.01",
        "0.3.-1",
        "a.b.c",
        "0..1",
        "0.3.1-",
        "0.3.1+",
        "0.3.1-alpha..1",
        "0.3.1-01",
        "0.3.1-alpha_1",
        "0.3.1+build+again",
        "0.3.1+bu ild",
        "18446744073709551616.0.0",
        "0.3.1\n",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        auto version = SemanticVersion::parse(text);
        ASSERT_FALSE(version.has_value()) << version->to_string();
        EXPECT_NE(version.error().find("is not a semantic version"), std::string::npos) << version.error();
    }
}

} // namespace
