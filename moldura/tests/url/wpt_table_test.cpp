// Every entry of the URL parsing table of the Web Platform Tests: entries marked "failure" must fail, every
// other entry must give every field it names.

#include "code_points.hpp"
#include "percent_encoding.hpp"
#include "url_table.hpp"
#include "utf8.hpp"

#include <moldura/url.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace moldura {
namespace {

using url_test::UrlTableEntry;

// The application/x-www-form-urlencoded percent-encode set: everything but the ASCII alphanumerics, "*", "-",
// "." and "_" (the space is written as "+" before the set is asked).
constexpr url::PercentEncodeSet form_percent_encode_set = [] {
    // Each of the 256 byte values is set by the loop, so the set starts from nothing but this
    // rule.
    url::PercentEncodeSet set;
    for (int byte = 0; byte < 256; ++byte)
        set.contains[static_cast<std::size_t>(byte)]
            = !(url::is_ascii_alphanumeric(byte) || byte == '*' || byte == '-' || byte == '.' || byte == '_');
    return set;
}();

// Turns "+" into a space before percent-decoding, so a literal plus written as "%2B" survives
// while a bare "+" reads as a space: "a+b%2B" decodes to "a b+". Decoded bytes then go through
// with_replacement_characters.
std::string form_decode(std::string_view bytes)
{
    std::string text(bytes);
    std::replace(text.begin(), text.end(), '+', ' ');
    return url::with_replacement_characters(url::percent_decode(text));
}

// Writes a space as "+" and every other byte through the form set, so "a b+" comes out as "a+b%2B"
// and the round trip with form_decode holds.
void append_form_encoded(std::string& output, std::string_view text)
{
    for (char c : text) {
        if (c == ' ')
            output += '+';
        else
            url::append_percent_encoded(output, c, form_percent_encode_set);
    }
}

// What URLSearchParams writes for a query: its name-value pairs read as application/x-www-form-urlencoded and
// written back.
std::string search_params(std::string_view query)
{
    std::string serialized;
    while (!query.empty()) {
        // find gives npos when no "&" is left, and the min clamps it to the size so the last
        // sequence runs to the end.
        auto end = std::min(query.find('&'), query.size());
        auto sequence = query.substr(0, end);
        // Steps past the "&"; clamped so a last sequence with no "&" after it empties the query
        // instead of running past it.
        query.remove_prefix(std::min(end + 1, query.size()));
        // Empty sequences, as from "a&&b" or a leading "&", add no pair.
        if (sequence.empty())
            continue;
        // With no "=" the whole sequence is the name and the value is empty, so "b=2&&a" is
        // written back as "b=2&a=".
        auto equals = std::min(sequence.find('='), sequence.size());
        if (!serialized.empty())
            serialized += '&';
        append_form_encoded(serialized, form_decode(sequence.substr(0, equals)));
        serialized += '=';
        append_form_encoded(serialized, form_decode(sequence.substr(std::min(equals + 1, sequence.size()))));
    }
    return serialized;
}

// Maps a table field name to the parser's getter. A name not listed gives nothing, which never
// equals an expected text and so shows up in mismatches as "(unknown field)". A missing password
// and a missing query both read as empty.
std::optional<std::string> field(const Url& url, std::string_view name)
{
    if (name == "href")
        return url.href();
    if (name == "origin")
        return url.origin().serialize();
    if (name == "protocol")
        return url.protocol();
    if (name == "username")
        return std::string(url.username());
    if (name == "password")
        return std::string(url.password().value_or(""));
    if (name == "host")
        return url.host_and_port();
    if (name == "hostname")
        return url.hostname();
    if (name == "port")
        return url.port_text();
    if (name == "pathname")
        return url.pathname();
    if (name == "search")
        return url.search();
    if (name == "hash")
        return url.hash();
    if (name == "searchParams")
        return search_params(url.query().value_or(""));
    return std::nullopt;
}

// Control characters shown as escapes, so that a failing input can be read in the log.
std::string printable(std::string_view text)
{
    // Bytes below 0x20 and 0x7F become "\x" and two upper-case hex digits, so a tab shows as
    // "\x09"; all other bytes, non-ASCII ones too, pass unchanged.
    std::string shown = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr std::string_view hex = "0123456789ABCDEF";
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 0xF];
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

// What is wrong with the parser's answer to one entry; nothing when it is right.
std::vector<std::string> mismatches(const UrlTableEntry& entry)
{
    std::optional<Url> base;
    if (entry.base) {
        base = Url::parse(*entry.base);
        // When the base does not parse, an entry marked failure counts as right, since no URL can
        // come of it; any other entry reports the base.
        if (!base)
            return entry.failure ? std::vector<std::string> {}
                                 : std::vector<std::string> { "the base fails" };
    }
    auto url = Url::parse(entry.input, base ? &*base : nullptr);
    if (entry.failure) {
        if (url)
            return { "parses to " + printable(url->href()) + " where it should fail" };
        return {};
    }
    if (!url)
        return { "fails where it should parse" };
    std::vector<std::string> problems;
    // Only the fields the entry names are compared, so an entry listing few fields checks only
    // those.
    for (const auto& [name, expected] : entry.expected) {
        auto actual = field(*url, name);
        if (actual != expected)
            problems.push_back(name + " is " + printable(actual.value_or("(unknown field)")) + ", not "
                + printable(expected));
    }
    return problems;
}

TEST(UrlParser, PassesEveryEntryOfTheWebPlatformTestsTable)
{
    // An unreadable file or an empty table ends the test before any entry runs.
    auto table = url_test::load_url_table(MOLDURA_URL_TABLE);
    ASSERT_TRUE(table) << "cannot read " << MOLDURA_URL_TABLE;
    ASSERT_FALSE(table->empty());
    std::size_t passed = 0;
    for (const auto& entry : *table) {
        auto problems = mismatches(entry);
        if (problems.empty()) {
            ++passed;
            continue;
        }
        std::string report = "input " + printable(entry.input) + " base "
            + (entry.base ? printable(*entry.base) : "null") + ":";
        for (const auto& problem : problems)
            report += "\n  " + problem;
        // Each wrong entry adds its own failure with every mismatch, so one run lists all wrong
        // entries instead of stopping at the first.
        ADD_FAILURE() << report;
    }
    std::cout << "urltestdata.json: " << passed << " of " << table->size() << " entries passed\n";
    // The count is printed whether or not all pass; this check fails the test once more if any
    // entry was wrong.
    EXPECT_EQ(passed, table->size());
}

TEST(UrlTable, RewritesOnlyLoneSurrogateEscapes)
{
    struct Case {
        std::string_view json;
        std::string_view repaired;
    };
    // A lone high, a low before a high, a valid pair kept, an escaped backslash that is no escape,
    // and other escapes left as they are.
    const Case cases[] = {
        { R"("\uD800")", R"("\uFFFD")" },
        { R"("\uDFFF\uD800")", R"("\uFFFD\uFFFD")" },
        { R"("\uD801\uDFFE")", R"("\uD801\uDFFE")" },
        { R"("\\uD800")", R"("\\uD800")" },
        { R"("\u00E9\n")", R"("\u00E9\n")" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(url_test::replace_lone_surrogate_escapes(c.json), c.repaired);
    }
}

} // namespace
} // namespace moldura
