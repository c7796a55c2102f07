/*
 * Tests how SemanticVersion ranks versions and how the updater reads a release version. The
 * `version` helper parses each text and reports any parse failure as a test failure. The
 * precedence tests compare versions through `<=>`, `<`, `>` and `==`. They show that build
 * metadata is left out of the ranking but still counts for equality. The last test checks that
 * `parse_release_version` accepts one lowercase "v" in front and refuses anything else with the
 * `manifest_version_invalid` message.
 */
#include <moldura/context.hpp>
#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using moldura::SemanticVersion;

// Parses without stopping the test: a failure is recorded with the parser's own error, and a
// default-constructed version is returned so the comparisons can still run.
SemanticVersion version(std::string_view text)
{
    auto parsed = SemanticVersion::parse(text);
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(SemanticVersion {});
}

// Every version of the chain ranks below every later one, and is equivalent to itself only.
void expect_ascending(const std::vector<std::string>& chain)
{
    // Every ordered pair is checked, including each version against itself, so a chain of n
    // versions gives n × n comparisons.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (std::size_t j = 0; j < chain.size(); ++j) {
            SCOPED_TRACE(chain[i] + " against " + chain[j]);
            // A single three-way result is checked against the index order three ways, so a result
            // that is both less and equal, or neither, is caught.
            auto order = version(chain[i]) <=> version(chain[j]);
            EXPECT_EQ(order < 0, i < j);
            EXPECT_EQ(order == 0, i == j);
            EXPECT_EQ(order > 0, i > j);
        }
    }
}

TEST(SemanticVersionPrecedence, FollowsTheOrderingExampleOfSemVer)
{
    expect_ascending({ "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0" });
    expect_ascending({ "1.0.0", "2.0.0", "2.1.0", "2.1.1" });
}

TEST(SemanticVersionPrecedence, ComparesIdentifiersByTheirKind)
{
    struct Case {
        std::string lower;
        std::string higher;
    };
    // Pairs that single out a rule: numbers compare as numbers ("1.9.0" below "1.10.0", "2" below
    // "10"), a numeric identifier ranks below an alphanumeric one ("9" below "a", "99999" below
    // "-"), and letters compare by ASCII ("A" and "Z" below "a"). When the prefixes match, more
    // identifiers rank higher. "alpha" is one identifier and "alpha-2" is another, and the shorter
    // ranks lower. Numbers wider than 64 bits still order numerically.
    const Case cases[] = {
        { "0.3.1", "0.3.2" },
        { "0.3.9", "0.4.0" },
        { "0.9.9", "1.0.0" },
        { "1.9.0", "1.10.0" },
        { "1.0.10", "1.0.11" },
        { "18446744073709551614.0.0", "18446744073709551615.0.0" },
        { "1.0.0-rc.1", "1.0.0" },
        { "1.0.0-2", "1.0.0-10" },
        { "1.0.0-9", "1.0.0-a" },
        { "1.0.0-99999", "1.0.0--" },
        { "1.0.0-A", "1.0.0-a" },
        { "1.0.0-Z", "1.0.0-a" },
        { "1.0.0-alpha", "1.0.0-alpha.0" },
        { "1.0.0-alpha.9", "1.0.0-alpha.10" },
        { "1.0.0-alpha.2", "1.0.0-alpha-2" },
        { "1.0.0-1.2.3", "1.0.0-1.2.3.0" },
        { "1.0.0-99999999999999999999", "1.0.0-100000000000000000000" },
        { "1.0.0-0.3.7", "1.0.0-x.7.z.92" },
        { "0.3.1+zzz", "0.3.2+aaa" },
        { "1.0.0-rc.1+build.9", "1.0.0+build.1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lower + " < " + c.higher);
        auto lower = version(c.lower);
        auto higher = version(c.higher);
        // Both `<` and `>` are checked, and the reversed `<` must be false, so each operator has
        // to agree with the others.
        EXPECT_LT(lower, higher);
        EXPECT_GT(higher, lower);
        EXPECT_FALSE(higher < lower);
    }
}

TEST(SemanticVersionPrecedence, IgnoresBuildMetadataWithoutMakingVersionsEqual)
{
    const std::pair<std::string, std::string> cases[] = {
        { "1.0.0+a", "1.0.0+b" },
        { "1.0.0", "1.0.0+20130313144700" },
        { "1.0.0-beta+exp.sha.5114f85", "1.0.0-beta" },
    };
    for (const auto& [a, b] : cases) {
        SCOPED_TRACE(a + " ~ " + b);
        EXPECT_TRUE((version(a) <=> version(b)) == 0);
        EXPECT_FALSE(version(a) < version(b));
        EXPECT_FALSE(version(b) < version(a));
        // `==` still sees the build metadata, so these pairs are equivalent under `<=>` yet
        // unequal.
        EXPECT_NE(version(a), version(b));
    }
}

TEST(ReleaseVersion, AcceptsAVInFrontAsManifestsWriteIt)
{
    struct Case {
        std::string text;
        std::string expected; // "" when refused
    };
    // Refused: an uppercase or doubled "v", a lone "v", empty text, leading space, only two parts,
    // a leading zero and a trailing "v".
    const Case cases[] = {
        { "0.3.2", "0.3.2" },
        { "v0.3.2", "0.3.2" },
        { "v1.0.0-rc.1+build.5", "1.0.0-rc.1+build.5" },
        { "V0.3.2", "" },
        { "vv0.3.2", "" },
        { "v", "" },
        { "", "" },
        { " v0.3.2", "" },
        { "v0.3", "" },
        { "v01.0.0", "" },
        { "0.3.2v", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = moldura::updater::parse_release_version(c.text);
        if (c.expected.empty()) {
            // ASSERT ends the case here, so `error()` is read only when parsing really failed.
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), moldura::updater::messages::manifest_version_invalid);
        } else {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->to_string(), c.expected);
        }
    }
}

} // namespace
