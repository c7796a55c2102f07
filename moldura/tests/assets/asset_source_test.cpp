/*
 * Tests the asset table. AssetSource unpacks Brotli streams by exact key, lists its keys and joins
 * content-security hashes, while content_type_for, policy_with_hashes and serve_asset turn a key
 * into a response. Fixture packs real texts with the Brotli encoder while the test runs and adds
 * three broken streams, so one table exercises both successful and failed unpacking. Cases sit in
 * tables looped under SCOPED_TRACE, so a failure names its key or case.
 */
#include <moldura/assets.hpp>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using moldura::AssetSource;
using moldura::CspHash;

std::vector<unsigned char> pack(const std::string& text)
{
    // BrotliEncoderMaxCompressedSize bounds the output for this input, and 16 more bytes are added
    // on top. size goes in as the capacity and comes back as the bytes written, to which the
    // vector is then cut.
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    // 11 and 22 are the quality and window arguments of BrotliEncoderCompress. A failed
    // compression fails the test through EXPECT_TRUE, but the buffer is still returned.
    EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, text.size(),
        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Text of every kind the table serves, one asset larger than the unpacker's buffer, and three streams that
// must not unpack: cut short, followed by stray bytes, and no Brotli at all.
struct Fixture {
    // Holds non-ASCII characters, so the round trip must keep multi-byte UTF-8 unchanged.
    std::string page = "<!doctype html><html lang=\"pt-BR\"><body>olá, página</body></html>";
    std::string script = "export const answer = 42;\n";
    std::string sheet = "body{margin:0}\n";
    std::string large;
    std::vector<unsigned char> page_stream = pack(page);
    std::vector<unsigned char> script_stream = pack(script);
    std::vector<unsigned char> sheet_stream = pack(sheet);
    std::vector<unsigned char> large_stream;
    std::vector<unsigned char> cut_stream;
    std::vector<unsigned char> trailing_stream;
    std::vector<unsigned char> garbage_stream = { 0xff, 0xff, 0xff, 0xff, 0x00, 0x13, 0x37 };

    Fixture()
    {
        // Lines are appended until the text has at least 60000 bytes.
        for (int i = 0; large.size() < 60000; ++i)
            large += "linha " + std::to_string(i * 7919 % 100003) + "\n";
        large_stream = pack(large);
        // Dropping the last three bytes leaves a stream that ends before it is complete.
        cut_stream.assign(page_stream.begin(), page_stream.end() - 3);
        trailing_stream = sheet_stream;
        // One byte follows a complete stream, so unpacking must also check that nothing trails the
        // stream's end.
        trailing_stream.push_back(0x00);
    }

    AssetSource source() const
    {
        // Three tables: key to stream, hashes for every page, and each page's own hashes.
        // "/cut.html" has an empty own list.
        return AssetSource(
            {
                { "/index.html", page_stream },
                { "/app.js", script_stream },
                { "/style.css", sheet_stream },
                { "/large.txt", large_stream },
                { "/cut.html", cut_stream },
                { "/trailing.css", trailing_stream },
                { "/garbage.js", garbage_stream },
            },
            { { CspHash::Kind::Script, "'sha256-global'" } },
            { { "/index.html",
                  { { CspHash::Kind::Style, "'sha256-style'" }, { CspHash::Kind::Script, "'sha256-own'" } } },
                { "/cut.html", {} } });
    }
};

// Keeps only the source texts, so a whole list compares in one EXPECT_EQ.
std::vector<std::string> sources_of(const std::vector<CspHash>& hashes)
{
    std::vector<std::string> sources;
    for (const auto& hash : hashes)
        sources.push_back(hash.source);
    return sources;
}

TEST(AssetSource, UnpacksEachKeyOrYieldsNothing)
{
    Fixture f;
    const AssetSource source = f.source();
    struct Case {
        std::string key;
        std::optional<std::string> expected;
    };
    // Keys match exactly: a missing slash, different case, a query string and the empty key all
    // find nothing, as do the three broken streams.
    const Case cases[] = {
        { "/index.html", f.page },
        { "/app.js", f.script },
        { "/style.css", f.sheet },
        { "/large.txt", f.large },
        { "/cut.html", std::nullopt },
        { "/trailing.css", std::nullopt },
        { "/garbage.js", std::nullopt },
        { "/missing.html", std::nullopt },
        { "index.html", std::nullopt },
        { "/INDEX.HTML", std::nullopt },
        { "/index.html?x=1", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(source.get(c.key), c.expected);
    }
    // Asked again, the same stream unpacks to the same bytes.
    EXPECT_EQ(source.get("/large.txt"), f.large);
}

TEST(AssetSource, ListsItsKeysInTableOrder)
{
    Fixture f;
    const std::vector<std::string_view> expected = { "/index.html", "/app.js", "/style.css", "/large.txt",
        "/cut.html", "/trailing.css", "/garbage.js" };
    EXPECT_EQ(f.source().keys(), expected);
    // A default-constructed AssetSource lists no keys.
    EXPECT_TRUE(AssetSource().keys().empty());
}

TEST(AssetSource, GivesTheGlobalHashesFollowedByThePagesOwn)
{
    Fixture f;
    const AssetSource source = f.source();
    // The global hashes come first, then the page's own in their listed order, each keeping its
    // kind.
    auto index = source.hashes("/index.html");
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(sources_of(index),
        (std::vector<std::string> { "'sha256-global'", "'sha256-style'", "'sha256-own'" }));
    EXPECT_EQ(index[0].kind, CspHash::Kind::Script);
    EXPECT_EQ(index[1].kind, CspHash::Kind::Style);
    EXPECT_EQ(index[2].kind, CspHash::Kind::Script);

    // A page with an empty own list, or with no entry at all, gets only the global hashes.
    EXPECT_EQ(sources_of(source.hashes("/cut.html")), std::vector<std::string> { "'sha256-global'" });
    EXPECT_EQ(
        sources_of(source.hashes("/no-such-page.html")), std::vector<std::string> { "'sha256-global'" });
}

TEST(AssetSource, ContentTypeFollowsTheExtension)
{
    // Only .html, .js and .css map to a type, and only as the final extension. .htm, .mjs, a name
    // with no extension and .html.gz all fall back to application/octet-stream.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "/index.html", "text/html" },
        { "/control.js", "text/javascript" },
        { "/control.css", "text/css" },
        { "/logo.png", "application/octet-stream" },
        { "/notes", "application/octet-stream" },
        { "/index.htm", "application/octet-stream" },
        { "/archive.html.gz", "application/octet-stream" },
        { "/module.mjs", "application/octet-stream" },
    };
    for (const auto& [key, type] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(moldura::content_type_for(key), type);
    }
}

TEST(PolicyWithHashes, AddsScriptAndStyleHashesToTheirDirectives)
{
    const std::string policy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'";
    const CspHash script { CspHash::Kind::Script, "'sha256-AAA='" };
    const CspHash other_script { CspHash::Kind::Script, "'sha256-BBB='" };
    const CspHash style { CspHash::Kind::Style, "'sha256-CCC='" };
    struct Case {
        std::string name;
        std::string policy;
        std::vector<CspHash> hashes;
        std::string expected;
    };
    // With no hashes the text comes back unchanged, trailing ';' included. Hashes follow a
    // directive's existing sources in the order given, and a repeated hash is added once. A
    // missing script-src or style-src is appended, copying default-src's sources. 'none' is
    // dropped once a hash joins it. Directive names match in any case, and extra spaces and empty
    // directives disappear.
    const Case cases[] = {
        { "no hashes leave the text as it is", policy + ";", {}, policy + ";" },
        { "script hashes go after 'self' in order", policy, { script, other_script },
            "default-src 'none'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self'; img-src "
            "'self'" },
        { "style hashes go to style-src", policy, { style },
            "default-src 'none'; script-src 'self'; style-src 'self' 'sha256-CCC='; img-src 'self'" },
        { "both kinds", policy, { style, script },
            "default-src 'none'; script-src 'self' 'sha256-AAA='; style-src 'self' 'sha256-CCC='; img-src "
            "'self'" },
        { "a repeated hash is added once", policy, { script, script },
            "default-src 'none'; script-src 'self' 'sha256-AAA='; style-src 'self'; img-src 'self'" },
        { "a missing directive starts from default-src", "default-src 'self' https://a.test; img-src 'self'",
            { script },
            "default-src 'self' https://a.test; img-src 'self'; script-src 'self' https://a.test "
            "'sha256-AAA='" },
        { "'none' does not stay beside a hash", "default-src 'none'", { style },
            "default-src 'none'; style-src 'sha256-CCC='" },
        { "'none' in the directive itself gives way", "script-src 'none'; style-src 'self'", { script },
            "script-src 'sha256-AAA='; style-src 'self'" },
        { "directive names are case-insensitive, spacing is normalised",
            "  SCRIPT-SRC   'self'  ;;style-src 'self' ", { script },
            "SCRIPT-SRC 'self' 'sha256-AAA='; style-src 'self'" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(moldura::policy_with_hashes(c.policy, c.hashes), c.expected);
    }
}

TEST(ServeAsset, AnswersEachKindOfKey)
{
    Fixture f;
    const AssetSource source = f.source();
    // serve_asset adds the page's hashes to this policy for the header.
    const std::string policy = "default-src 'none'; script-src 'self'; style-src 'self'";
    struct Case {
        std::string path;
        int status;
        std::string content_type;
        std::optional<std::string> csp;
        std::string body;
    };
    // Only the HTML page gets a Content-Security-Policy header: script-src carries the global and
    // own script hashes, style-src the style hash. The other kinds get no headers, and an unknown
    // extension is still served with status 200.
    const Case cases[] = {
        { "/index.html", 200, "text/html",
            "default-src 'none'; script-src 'self' 'sha256-global' 'sha256-own'; style-src 'self' "
            "'sha256-style'",
            f.page },
        { "/app.js", 200, "text/javascript", std::nullopt, f.script },
        { "/style.css", 200, "text/css", std::nullopt, f.sheet },
        { "/large.txt", 200, "application/octet-stream", std::nullopt, f.large },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = moldura::serve_asset(source, policy, c.path);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.content_type, c.content_type);
        EXPECT_EQ(response.body, c.body);
        if (c.csp) {
            ASSERT_EQ(response.headers.size(), 1u);
            EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
            EXPECT_EQ(response.headers[0].second, *c.csp);
        } else {
            EXPECT_TRUE(response.headers.empty());
        }
    }
}

TEST(ServeAsset, AnswersAShortNotFoundPageForAnythingElse)
{
    Fixture f;
    const AssetSource source = f.source();
    // Unknown keys, the root, a key with a trailing slash and keys whose stream does not unpack
    // all answer 404.
    for (std::string path : { "/missing.html", "/", "/cut.html", "/garbage.js", "/index.html/" }) {
        SCOPED_TRACE(path);
        auto response = moldura::serve_asset(source, "default-src 'none'", path);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.content_type, "text/html");
        EXPECT_LT(response.body.size(), 200u);
        // The text of the page, tags taken out, is the status alone.
        auto body_start = response.body.find("<body>");
        auto body_end = response.body.find("</body>");
        ASSERT_NE(body_start, std::string::npos);
        ASSERT_NE(body_end, std::string::npos);
        // 6 is the length of "<body>", so the substring starts just after that tag.
        EXPECT_EQ(response.body.substr(body_start + 6, body_end - body_start - 6), "404");
    }
}

} // namespace
