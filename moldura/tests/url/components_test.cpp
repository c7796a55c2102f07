// The percent-encode sets as lookup tables, the run-at-a-time encoding, and the components the URL gives back
// from its one serialisation.

#include "percent_encoding.hpp"

#include <moldura/url.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace moldura {
namespace {

bool in(std::string_view bytes, int byte)
{
    return bytes.find(static_cast<char>(byte)) != std::string_view::npos;
}

// Each set as it is defined: the C0 controls and everything above "~", then what each set adds to the one it
// builds on.
bool c0_control(int byte)
{
    return byte < 0x20 || byte > 0x7E;
}
bool fragment(int byte)
{
    return c0_control(byte) || in(" \"<>`", byte);
}
bool query(int byte)
{
    return c0_control(byte) || in(" \"#<>", byte);
}
bool special_query(int byte)
{
    return query(byte) || byte == '\'';
}
// "^" stays out of the path set, as the browsers and the Web Platform Tests have it.
bool path(int byte)
{
    return query(byte) || in("?`{}", byte);
}
bool userinfo(int byte)
{
    return path(byte) || in("/:;=@[\\]^|", byte);
}

TEST(PercentEncodeSets, HoldExactlyTheirBytes)
{
    const std::pair<const url::PercentEncodeSet&, bool (*)(int)> sets[] = {
        { url::c0_control_percent_encode_set, c0_control },
        { url::fragment_percent_encode_set, fragment },
        { url::query_percent_encode_set, query },
        { url::special_query_percent_encode_set, special_query },
        { url::path_percent_encode_set, path },
        { url::userinfo_percent_encode_set, userinfo },
    };
    for (std::size_t s = 0; s < std::size(sets); ++s) {
        for (int byte = 0; byte < 256; ++byte) {
            SCOPED_TRACE("set " + std::to_string(s) + ", byte " + std::to_string(byte));
            EXPECT_EQ(sets[s].first.contains[static_cast<std::size_t>(byte)], sets[s].second(byte));
        }
    }
}

// A text encoded at once, in runs, reads as the same text encoded a byte at a time.
TEST(PercentEncodeSets, EncodeRunsAsBytesOneByOne)
{
    const url::PercentEncodeSet* sets[]
        = { &url::c0_control_percent_encode_set, &url::fragment_percent_encode_set,
              &url::query_percent_encode_set, &url::special_query_percent_encode_set,
              &url::path_percent_encode_set, &url::userinfo_percent_encode_set };
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> ascii(0x20, 0x7E);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += static_cast<char>(n % 5 == 0 ? byte(random) : ascii(random));
        for (const auto* set : sets) {
            std::string at_once = "x";
            url::append_percent_encoded(at_once, text, *set);
            std::string one_by_one = "x";
            for (char c : text)
                url::append_percent_encoded(one_by_one, c, *set);
            ASSERT_EQ(at_once, one_by_one) << text;
        }
    }
}

// A run stops before its first stop byte, and what it took is encoded as the set would encode it.
TEST(PercentEncodeSets, RunsStopBeforeTheirFirstStopByte)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(0, 30);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 2000; ++i) {
        std::string stops;
        for (int n = i % 4; n > 0; --n)
            stops += static_cast<char>(byte(random));
        const auto run = url::run_bytes(url::path_percent_encode_set, stops);
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += static_cast<char>(byte(random));
        std::size_t expected_size = std::min(text.find_first_of(stops), text.size());
        std::string expected = "x";
        url::append_percent_encoded(
            expected, std::string_view(text).substr(0, expected_size), url::path_percent_encode_set);
        std::string output = "x";
        ASSERT_EQ(url::append_percent_encoded_run(output, text, run), expected_size) << text;
        ASSERT_EQ(output, expected) << text;
    }
}

// Runs are looked at four bytes at a time: a byte to stop at or to encode is found wherever it stands in a
// run of bytes that are copied, in a group of four or in the bytes after the last group.
TEST(PercentEncodeSets, RunsFindEveryOtherByteAtEveryOffset)
{
    const auto run = url::run_bytes(url::path_percent_encode_set, "/?#");
    for (std::size_t length = 0; length <= 13; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (char other : { '/', '#', ' ', '"', '\x7F', '\xC3' }) {
                std::string text(at, 'a');
                text += other;
                text += std::string(length - at, 'b');
                text += other == '/' ? "c" : "/c";
                SCOPED_TRACE(text);
                std::size_t expected_size = text.find_first_of("/?#");
                std::string expected = "x";
                url::append_percent_encoded(
                    expected, std::string_view(text).substr(0, expected_size), url::path_percent_encode_set);
                std::string output = "x";
                ASSERT_EQ(url::append_percent_encoded_run(output, text, run), expected_size);
                ASSERT_EQ(output, expected);
            }
        }
    }
}

// The input is looked at eight bytes at a time: a tab, a newline or a byte that is not UTF-8 counts wherever
// it stands, in a word or in the bytes after the last one.
TEST(UrlParser, DropsTabsAndNewlinesAndReplacesBadBytesAnywhere)
{
    for (std::size_t length = 1; length <= 20; ++length) {
        const std::string path(length, 'a');
        for (std::size_t at = 0; at <= length; ++at) {
            SCOPED_TRACE(std::to_string(length) + " bytes, at " + std::to_string(at));
            for (std::string_view inserted : { "\t", "\n", "\r" }) {
                auto url
                    = Url::parse("http://h/" + path.substr(0, at) + std::string(inserted) + path.substr(at));
                ASSERT_TRUE(url);
                EXPECT_EQ(url->href(), "http://h/" + path);
            }
            auto url = Url::parse("http://h/" + path.substr(0, at) + "\xFF" + path.substr(at));
            ASSERT_TRUE(url);
            EXPECT_EQ(url->path(), "/" + path.substr(0, at) + "%EF%BF%BD" + path.substr(at));
            url = Url::parse("http://h/" + path.substr(0, at) + "\xC3\xA9" + path.substr(at));
            ASSERT_TRUE(url);
            EXPECT_EQ(url->path(), "/" + path.substr(0, at) + "%C3%A9" + path.substr(at));
        }
    }
}

struct ComponentCase {
    std::string_view input;
    std::optional<std::string_view> base;
    std::string_view href;
    std::string_view username;
    std::optional<std::string_view> password;
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

// Where the serialisation puts punctuation that is not a component's (the "@", the ":" of an empty password,
// the "/." before a path that starts with "//"), and an empty query or fragment, which is not an absent one.
TEST(UrlComponents, AreReadBackFromTheSerialisation)
{
    const ComponentCase cases[] = {
        { "https://u:p@h.example:8443/a/b?q=1#f", {}, "https://u:p@h.example:8443/a/b?q=1#f", "u", "p",
            "h.example", 8443, "/a/b", "q=1", "f" },
        { "http://u:@h/", {}, "http://u@h/", "u", {}, "h", {}, "/", {}, {} },
        { "http://:p@h/", {}, "http://:p@h/", "", "p", "h", {}, "/", {}, {} },
        { "http://:@h/", {}, "http://h/", "", {}, "h", {}, "/", {}, {} },
        { "http://a@b@h/", {}, "http://a%40b@h/", "a%40b", {}, "h", {}, "/", {}, {} },
        { "http://h/p?#", {}, "http://h/p?#", "", {}, "h", {}, "/p", "", "" },
        { "http://h:80", {}, "http://h/", "", {}, "h", {}, "/", {}, {} },
        { "sc://h", {}, "sc://h", "", {}, "h", {}, "", {}, {} },
        { "sc:", {}, "sc:", "", {}, {}, {}, "", {}, {} },
        { "sc:a b?c#d", {}, "sc:a b?c#d", "", {}, {}, {}, "a b", "c", "d" },
        { "web+demo:/.//p/?q#f", {}, "web+demo:/.//p/?q#f", "", {}, {}, {}, "//p/", "q", "f" },
        { "#g", "https://u:p@h:1/a/b?q#f", "https://u:p@h:1/a/b?q#g", "u", "p", "h", 1, "/a/b", "q", "g" },
        { "?r", "https://u:p@h:1/a/b?q#f", "https://u:p@h:1/a/b?r", "u", "p", "h", 1, "/a/b", "r", {} },
        { "../c", "https://u:p@h:1/a/b?q#f", "https://u:p@h:1/c", "u", "p", "h", 1, "/c", {}, {} },
        { "//o/x", "https://u:p@h:1/a/b?q#f", "https://o/x", "", {}, "o", {}, "/x", {}, {} },
        { "x", "sc:/.//p/", "sc:/.//p/x", "", {}, {}, {}, "//p/x", {}, {} },
        { "#x", "sc:opaque?q", "sc:opaque?q#x", "", {}, {}, {}, "opaque", "q", "x" },
        { "file:c|/x", {}, "file:///c:/x", "", {}, "", {}, "/c:/x", {}, {} },
        { "file://localhost/x", {}, "file:///x", "", {}, "", {}, "/x", {}, {} },
        { "/y", "file:///C:/x?q", "file:///C:/y", "", {}, "", {}, "/C:/y", {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        std::optional<Url> base;
        if (c.base) {
            base = Url::parse(*c.base);
            ASSERT_TRUE(base);
        }
        auto url = Url::parse(c.input, base ? &*base : nullptr);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->username(), c.username);
        EXPECT_EQ(url->password(), c.password);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
    }
}

// The host is read from the serialisation of the URL it is asked of: a copy's host is in the copy's href.
TEST(UrlComponents, HostIsReadFromEachCopysOwnSerialisation)
{
    auto parsed = Url::parse("https://User@Host.Example:8443/p");
    ASSERT_TRUE(parsed);
    Url copy = *parsed;
    Url moved = std::move(*parsed);
    for (const Url* url : { &copy, &moved }) {
        auto host = url->host();
        ASSERT_TRUE(host);
        EXPECT_EQ(*host, "host.example");
        const std::string& href = url->href();
        EXPECT_GE(host->data(), href.data());
        EXPECT_LE(host->data() + host->size(), href.data() + href.size());
    }
}

// The authority ends at its first "/", "?" or "#" (or "\" in a special URL), wherever that stands, and the
// host after the last "@" before it.
TEST(UrlComponents, AuthorityEndsWhereverItsEndStands)
{
    for (std::size_t length = 0; length <= 11; ++length) {
        const std::string host(length, 'h');
        for (std::string_view end : { "/", "?", "#", "\\", "" }) {
            for (std::string_view userinfo : { "", "u@", "u@v@" }) {
                const std::string input = "http://" + std::string(userinfo) + host + std::string(end) + "x";
                SCOPED_TRACE(input);
                auto url = Url::parse(input);
                // Slashes before the authority are skipped; without an end, the "x" is the host's.
                bool slash = end == "/" || end == "\\";
                if (end.empty() || (length == 0 && slash && userinfo.empty())) {
                    ASSERT_TRUE(url);
                    EXPECT_EQ(url->host(), host + "x");
                    continue;
                }
                // A special URL needs a host.
                if (length == 0) {
                    EXPECT_FALSE(url);
                    continue;
                }
                ASSERT_TRUE(url);
                EXPECT_EQ(url->host(), host);
                EXPECT_EQ(url->username(), userinfo == "u@v@" ? "u%40v" : userinfo.empty() ? "" : "u");
            }
        }
    }
}

} // namespace
} // namespace moldura
