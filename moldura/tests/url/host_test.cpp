// The host parser: IPv4 in every number form, IPv6 with compression, opaque hosts, and domain to ASCII with
// the Standard's UTS 46 options.

#include "idna.hpp"

#include <moldura/url.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moldura {
namespace {

struct HostCase {
    std::string input;
    std::optional<std::string> host; // absent: the URL fails
};

// Each input is parsed with no base. Whether parsing succeeds must match whether a host is
// expected, and the host is compared only after a success.
void expect_hosts(std::span<const HostCase> cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        ASSERT_EQ(url.has_value(), c.host.has_value());
        if (url) {
            EXPECT_EQ(url->host(), c.host);
        }
    }
}

TEST(HostParser, ReadsIpv4InEveryNumberForm)
{
    const HostCase cases[] = {
        { "http://192.168.0.1/", "192.168.0.1" },
        { "http://0xC0.0250.0.1/", "192.168.0.1" },
        { "http://3232235521/", "192.168.0.1" },
        { "http://0xc0a80001/", "192.168.0.1" },
        { "http://030052000001/", "192.168.0.1" },
        { "http://192.11010049/", "192.168.0.1" },
        { "http://192.168.1/", "192.168.0.1" },
        { "http://192.168.0.1./", "192.168.0.1" },
        { "http://0x/", "0.0.0.0" },
        { "http://0/", "0.0.0.0" },
        { "http://4294967295/", "255.255.255.255" },
        { "http://4294967296/", std::nullopt },
        { "http://256.0.0.1/", std::nullopt },
        { "http://1.2.3.256/", std::nullopt },
        { "http://1.2.65536/", std::nullopt },
        { "http://1.2.3.4.5/", std::nullopt },
        { "http://09/", std::nullopt },
        { "http://1..2/", std::nullopt },
        { "http://0x100000000/", std::nullopt },
        { "http://0xffffffffffffffffffffffffffff/", std::nullopt },
        { "http://example.0x1f/", std::nullopt },
        { "http://1.2.3.09a/", "1.2.3.09a" },
        { "sc://1.2.3.4/", "1.2.3.4" },
        { "sc://0x7f.1/", "0x7f.1" },
    };
    expect_hosts(cases);
}

TEST(HostParser, ReadsAndCompressesIpv6)
{
    const HostCase cases[] = {
        { "http://[0:0:0:0:0:0:0:1]/", "[::1]" },
        { "http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]" },
        { "http://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]" },
        { "http://[0:f:0:0:f:f:0:0]/", "[0:f::f:f:0:0]" },
        { "http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]" },
        { "http://[1:0:3:4:5:6:7:8]/", "[1:0:3:4:5:6:7:8]" },
        { "http://[::]/", "[::]" },
        { "http://[ABCD::]/", "[abcd::]" },
        { "http://[::1.2.3.4]/", "[::102:304]" },
        { "http://[1:2:3:4:5:6:1.2.3.4]/", "[1:2:3:4:5:6:102:304]" },
        { "sc://[::1]/", "[::1]" },
        { "http://[::1/", std::nullopt },
        { "http://[1:2:3:4:5:6:7:8:9]/", std::nullopt },
        { "http://[1::2::3]/", std::nullopt },
        { "http://[:1]/", std::nullopt },
        { "http://[1:]/", std::nullopt },
        { "http://[12345::]/", std::nullopt },
        { "http://[::1.2.3]/", std::nullopt },
        { "http://[::1.2.3.04]/", std::nullopt },
        { "http://[::1.2.3.256]/", std::nullopt },
        { "http://[1:2:3:4:5:6:7:1.2.3.4]/", std::nullopt },
        { "http://[::%31]/", std::nullopt },
    };
    expect_hosts(cases);
}

// Opaque hosts keep their case and percent sequences, percent-encode non-ASCII as UTF-8 (ß →
// %C3%9F), refuse "^" and "<", and may be empty.
TEST(HostParser, KeepsOpaqueHostsAsWritten)
{
    const HostCase cases[] = {
        { "sc://EXAMPLE.com/", "EXAMPLE.com" },
        { "sc://example%2Ecom/", "example%2Ecom" },
        { "sc://faß.example/", "fa%C3%9F.example" },
        { "sc://a%zz/", "a%zz" },
        { "sc://a^b/", std::nullopt },
        { "sc://a<b/", std::nullopt },
        { "sc:///", "" },
    };
    expect_hosts(cases);
}

// The host is percent-decoded before ToASCII, so "%2E" becomes "." and "%41" becomes "A" and then
// "a". Decoding "%25" yields "%", which is then refused. A Hebrew letter after a Latin one breaks
// the bidi rule, while an all-Hebrew label passes.
TEST(HostParser, TurnsDomainsToAsciiWithTheStandardsOptions)
{
    const HostCase cases[] = {
        { "http://EXAMPLE.COM/", "example.com" },
        { "http://example%2Ecom/", "example.com" },
        { "http://faß.example/", "xn--fa-hia.example" }, // non-transitional
        { "http://☕.example/", "xn--53h.example" },
        { "http://-a-.example/", "-a-.example" }, // CheckHyphens false
        { "http://ab--cd.example/", "ab--cd.example" },
        { "http://a_b*c.example/", "a_b*c.example" }, // UseSTD3ASCIIRules false
        { "http://a..b/", "a..b" }, // VerifyDnsLength false
        { "http://" + std::string(80, 'a') + ".example/", std::string(80, 'a') + ".example" },
        { "http://a\u200Db.example/", std::nullopt }, // CheckJoiners
        { "http://a\u05D0.example/", std::nullopt }, // CheckBidi
        { "http://\u05D0\u05D1.example/", "xn--4dbc.example" },
        { "http://xn--a.example/", std::nullopt }, // invalid Punycode
        { "http://a%41.example/", "aa.example" },
        { "http://a%C3.example/", std::nullopt }, // not UTF-8 once decoded
        { "http://a%25b/", std::nullopt }, // forbidden domain code point
        { "http://a\xEF\xBC\x85"
          "41.com/",
            std::nullopt }, // fullwidth "%" maps to "%"
        { "http://%00/", std::nullopt },
        { "http://./", "." },
    };
    expect_hosts(cases);
}

// The shortcut for ASCII domains must answer as ICU does, through the checks that follow ToASCII.
TEST(HostParser, AsciiShortcutAgreesWithIcu)
{
    // Fixed domains covering case, trailing dots, hyphens, empty labels, empty input, a label over
    // 63 bytes, and Punycode labels both valid and not.
    std::vector<std::string> domains = { "EXAMPLE.com", "a.b.", "-x-", "ab--c", "a..b", "", ".", "x_y", "a b",
        std::string(300, 'a'), "xn--fa-hia.example", "XN--FA-HIA.example", "a.xn--nxa", "xn--" };
    // Every ASCII byte, control characters included, is placed between two letters so that it goes
    // through both paths.
    for (int c = 0; c < 0x80; ++c)
        domains.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 0x7F);
    std::uniform_int_distribution<int> length(1, 24);
    for (int i = 0; i < 2000; ++i) {
        std::string domain;
        for (int n = length(random); n > 0; --n)
            domain += static_cast<char>(byte(random) % 4 == 0 ? '.' : byte(random));
        domains.push_back(domain);
    }
    for (const auto& domain : domains) {
        SCOPED_TRACE(domain);
        // Both the failures and the ASCII results must match.
        EXPECT_EQ(url::domain_to_ascii(domain), url::domain_to_ascii_through_icu(domain));
    }
}

} // namespace
} // namespace moldura
