/*
 * Tests the manifest reader and the update check against fixed JSON bodies, with no network
 * involved. read_manifest turns a manifest text and a platform into a release or an error
 * sentence. check_manifest compares the offered version with the running one and yields an empty
 * optional when nothing newer is offered. describe renders a release as the object the page
 * receives. Each case starts from platforms_manifest, edits one key and serialises the result with
 * dump, so the reader always parses text. Expected failures are compared for exact equality with
 * the shared sentences in the messages namespace.
 */
#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <gtest/gtest.h>

namespace {

namespace messages = moldura::updater::messages;
using moldura::updater::check_manifest;
using moldura::updater::describe;
using moldura::updater::Platform;
using moldura::updater::read_manifest;
using json = nlohmann::ordered_json;

// The running system for most cases; its key "linux-x86_64" selects the first package of
// platforms_manifest.
const Platform linux_x86 { "linux", "x86_64" };

// Parses a version the test knows to be valid; value() throws if parsing failed, so a mistyped
// version stops the test instead of making a wrong case.
moldura::SemanticVersion version(std::string_view text)
{
    return moldura::SemanticVersion::parse(text).value();
}

// A complete manifest with a leading v on its version, notes, a publication date and packages for
// two platforms; ordered_json keeps its keys in insertion order.
json platforms_manifest()
{
    return {
        { "version", "v0.4.0" },
        { "notes", "Correções e melhorias." },
        { "pub_date", "2026-12-01T10:00:00Z" },
        { "platforms",
            {
                { "linux-x86_64",
                    { { "url", "https://r.example.test/sorvi-0.4.0" }, { "signature", "sig-linux" } } },
                { "windows-x86_64",
                    { { "url", "https://r.example.test/sorvi-0.4.0.msi" }, { "signature", "sig-windows" } } },
            } },
    };
}

TEST(UpdateManifest, TakesThePackageOfThisPlatform)
{
    auto manifest = platforms_manifest();
    auto release = read_manifest(manifest.dump(), linux_x86);
    // Streaming the error makes a failed assertion print the sentence the reader gave.
    ASSERT_TRUE(release) << release.error();
    // The leading v of "v0.4.0" is not part of the parsed version, so to_string prints "0.4.0".
    EXPECT_EQ(release->version.to_string(), "0.4.0");
    EXPECT_EQ(release->notes, "Correções e melhorias.");
    EXPECT_EQ(release->pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(release->url.href(), "https://r.example.test/sorvi-0.4.0");
    EXPECT_EQ(release->signature, "sig-linux");
    // raw_json holds the whole document, both platforms included, not just the package that was
    // chosen.
    EXPECT_EQ(release->raw_json, manifest);

    // The same text read for another platform yields that platform's package, so only the platform
    // key decides which entry is taken.
    auto windows = read_manifest(manifest.dump(), { "windows", "x86_64" });
    ASSERT_TRUE(windows) << windows.error();
    EXPECT_EQ(windows->url.href(), "https://r.example.test/sorvi-0.4.0.msi");
    EXPECT_EQ(windows->signature, "sig-windows");
}

TEST(UpdateManifest, TakesThePackageAtTheTopWithoutPlatforms)
{
    // Without a platforms object, url and signature at the top level describe the package.
    json manifest = { { "version", "0.4.0" }, { "url", "https://r.example.test/p" }, { "signature", "sig" } };
    auto release = read_manifest(manifest.dump(), linux_x86);
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->url.href(), "https://r.example.test/p");
    EXPECT_EQ(release->signature, "sig");
    // notes and pub_date are optional; when they are absent the release holds nullopt.
    EXPECT_EQ(release->notes, std::nullopt);
    EXPECT_EQ(release->pub_date, std::nullopt);
}

TEST(UpdateManifest, AcceptsEveryRfc3339DateTime)
{
    // Forms that the RFC 3339 grammar allows: lowercase separators, a fraction of any length,
    // numeric offsets up to +14:00, leap days in years divisible by 4 and by 400, and a leap
    // second written as 60.
    const std::string_view dates[] = {
        "2026-12-01T10:00:00Z",
        "2026-12-01t10:00:00z",
        "2026-12-01T10:00:00.123456Z",
        "2026-12-01T10:00:00-03:00",
        "2026-12-01T23:59:59+14:00",
        "2024-02-29T00:00:00Z",
        "2000-02-29T00:00:00Z",
        "2016-12-31T23:59:60Z",
    };
    for (auto date : dates) {
        SCOPED_TRACE(date);
        auto manifest = platforms_manifest();
        manifest["pub_date"] = date;
        auto release = read_manifest(manifest.dump(), linux_x86);
        ASSERT_TRUE(release) << release.error();
        // The date is expected back exactly as written, lowercase letters and offsets included, so
        // the reader validates it without normalising it.
        EXPECT_EQ(release->pub_date, date);
    }
}

TEST(UpdateManifest, RefusesWhatIsNotAValidManifest)
{
    // One refusal: a label for the trace, the body to read and the sentence expected.
    struct Case {
        std::string name;
        std::string body;
        std::string_view expected;
    };
    // with replaces one top-level key, without removes one, and with_package replaces the linux
    // package; each starts from a fresh manifest, so no case carries another's edits.
    auto with = [](std::string key, json value) {
        auto manifest = platforms_manifest();
        manifest[key] = std::move(value);
        return manifest.dump();
    };
    auto without = [](std::string key) {
        auto manifest = platforms_manifest();
        manifest.erase(key);
        return manifest.dump();
    };
    auto with_package = [](json package) {
        auto manifest = platforms_manifest();
        manifest["platforms"]["linux-x86_64"] = std::move(package);
        return manifest.dump();
    };
    // The sentences separate kinds of failure. A body that is not a JSON object, or a key of the
    // wrong JSON type, gives manifest_invalid. A text of the right type with bad content gets its
    // own sentence: version 4 is manifest_invalid, but "0.4" is manifest_version_invalid. Only one
    // leading v is accepted. The year 1900 is divisible by 100 and not by 400, so it has no
    // February 29. Package URLs are accepted only when they are absolute https URLs. A signature
    // that is missing, empty or not a text is treated as missing.
    const Case cases[] = {
        { "not JSON", "{\"version\": ", messages::manifest_invalid },
        { "empty", "", messages::manifest_invalid },
        { "an array", "[]", messages::manifest_invalid },
        { "a text", "\"0.4.0\"", messages::manifest_invalid },
        { "no version", without("version"), messages::manifest_invalid },
        { "a numeric version", with("version", 4), messages::manifest_invalid },
        { "a version that is not semantic", with("version", "0.4"), messages::manifest_version_invalid },
        { "a version with two v", with("version", "vv0.4.0"), messages::manifest_version_invalid },
        { "notes that are not a text", with("notes", json::array()), messages::manifest_invalid },
        { "a date that is not a text", with("pub_date", 20261201), messages::manifest_invalid },
        { "a date without time", with("pub_date", "2026-12-01"), messages::manifest_date_invalid },
        { "a date without offset", with("pub_date", "2026-12-01T10:00:00"), messages::manifest_date_invalid },
        { "a date with a space", with("pub_date", "2026-12-01 10:00:00Z"), messages::manifest_date_invalid },
        { "month 13", with("pub_date", "2026-13-01T10:00:00Z"), messages::manifest_date_invalid },
        { "February 29 of 2026", with("pub_date", "2026-02-29T10:00:00Z"), messages::manifest_date_invalid },
        { "February 29 of 1900", with("pub_date", "1900-02-29T10:00:00Z"), messages::manifest_date_invalid },
        { "April 31", with("pub_date", "2026-04-31T10:00:00Z"), messages::manifest_date_invalid },
        { "hour 24", with("pub_date", "2026-12-01T24:00:00Z"), messages::manifest_date_invalid },
        { "second 61", with("pub_date", "2026-12-01T10:00:61Z"), messages::manifest_date_invalid },
        { "an empty fraction", with("pub_date", "2026-12-01T10:00:00.Z"), messages::manifest_date_invalid },
        { "an offset without minutes", with("pub_date", "2026-12-01T10:00:00+03"),
            messages::manifest_date_invalid },
        { "text after the date", with("pub_date", "2026-12-01T10:00:00Zx"), messages::manifest_date_invalid },
        { "a short year", with("pub_date", "226-12-01T10:00:00Z"), messages::manifest_date_invalid },
        { "platforms that are not an object", with("platforms", json::array()), messages::manifest_invalid },
        { "no package for this platform",
            with("platforms", { { "windows-x86_64", { { "url", "https://r/x" } } } }),
            messages::manifest_platform_missing },
        { "neither platforms nor url", without("platforms"), messages::manifest_platform_missing },
        { "a package that is not an object", with_package("https://r.example.test/p"),
            messages::manifest_invalid },
        { "a package without url", with_package({ { "signature", "sig" } }), messages::package_url_invalid },
        { "an http package", with_package({ { "url", "http://r.example.test/p" }, { "signature", "sig" } }),
            messages::package_url_invalid },
        { "a relative package", with_package({ { "url", "/p" }, { "signature", "sig" } }),
            messages::package_url_invalid },
        { "a package url that is not a text", with_package({ { "url", 1 }, { "signature", "sig" } }),
            messages::package_url_invalid },
        { "a package without signature", with_package({ { "url", "https://r.example.test/p" } }),
            messages::package_signature_missing },
        { "an empty signature", with_package({ { "url", "https://r.example.test/p" }, { "signature", "" } }),
            messages::package_signature_missing },
        { "a signature that is not a text",
            with_package({ { "url", "https://r.example.test/p" }, { "signature", json::object() } }),
            messages::package_signature_missing },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto release = read_manifest(c.body, linux_x86);
        // An ASSERT here ends the test at the first case that wrongly succeeds, before error() is
        // called on a success.
        ASSERT_FALSE(release);
        EXPECT_EQ(release.error(), c.expected);
    }
}

// check_manifest wraps an optional in its result: the outer value tells whether the manifest could
// be read, and the inner one tells whether an update is offered.
TEST(UpdateCheck, OffersAnUpdateOnlyForAVersionOfHigherPrecedence)
{
    struct Case {
        std::string_view current;
        std::string_view offered;
        bool update;
    };
    // Semantic version precedence: build metadata is ignored, so "0.3.1+build.2" ties with
    // "0.3.1". A prerelease ranks below its release, so "0.3.1-rc.1" is older than "0.3.1".
    // Numbers compare as numbers, so in "0.10.0" against "0.9.9", 10 beats 9.
    const Case cases[] = {
        { "0.3.1", "v0.4.0", true },
        { "0.3.1", "0.3.2", true },
        { "0.3.1", "0.3.1", false },
        { "0.3.1", "v0.3.1", false },
        { "0.3.1", "0.3.1+build.2", false },
        { "0.3.1", "0.3.0", false },
        { "0.3.1", "0.3.2-rc.1", true },
        { "0.3.1", "0.3.1-rc.1", false },
        { "0.3.2-rc.1", "0.3.2-rc.2", true },
        { "0.3.2-rc.2", "0.3.2", true },
        { "0.10.0", "0.9.9", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " offered " + std::string(c.offered));
        auto manifest = platforms_manifest();
        manifest["version"] = c.offered;
        auto checked = check_manifest(manifest.dump(), version(c.current), linux_x86);
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(checked->has_value(), c.update);
    }
}

// The manifest is not newer, and its platforms lack this system while its windows package is
// empty; it is still accepted, so the version is compared before any package is read.
TEST(UpdateCheck, DoesNotReadAManifestFurtherThatOffersNothingNewer)
{
    json manifest = { { "version", "0.3.1" }, { "platforms", { { "windows-x86_64", json::object() } } } };
    auto checked = check_manifest(manifest.dump(), version("0.3.1"), linux_x86);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_FALSE(checked->has_value());

    manifest["version"] = "0.4.0";
    // The same manifest with a newer version reaches the package lookup and fails there.
    auto newer = check_manifest(manifest.dump(), version("0.3.1"), linux_x86);
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error(), messages::manifest_platform_missing);

    // This body has neither platforms nor url, yet the error concerns the version: the version is
    // validated before the comparison and before the package lookup.
    auto broken = check_manifest("{\"version\": \"0.3\"}", version("0.3.1"), linux_x86);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), messages::manifest_version_invalid);
}

TEST(UpdateCheck, DescribesTheUpdateAsThePageReadsIt)
{
    auto manifest = platforms_manifest();
    auto checked = check_manifest(manifest.dump(), version("0.3.1"), linux_x86);
    ASSERT_TRUE(checked && checked->has_value());
    // **checked unwraps the outer result and then the optional. The page's keys differ from the
    // manifest's: date comes from pub_date and body from notes.
    EXPECT_EQ(describe(**checked),
        json({
            { "currentVersion", "0.3.1" },
            { "version", "0.4.0" },
            { "date", "2026-12-01T10:00:00Z" },
            { "body", "Correções e melhorias." },
            { "rawJson", manifest },
        }));

    // notes is present but null, unlike in the earlier test where it was absent.
    json bare = { { "version", "0.4.0" }, { "url", "https://r.example.test/p" }, { "signature", "sig" },
        { "notes", nullptr } };
    auto plain = check_manifest(bare.dump(), version("0.3.1"), linux_x86);
    ASSERT_TRUE(plain && plain->has_value());
    auto description = describe(**plain);
    // When the manifest gives no date and a null note, the page is expected to read both as null.
    EXPECT_TRUE(description["date"].is_null());
    EXPECT_TRUE(description["body"].is_null());
    // rawJson keeps the null note as it was written.
    EXPECT_EQ(description["rawJson"], bare);
}

} // namespace
