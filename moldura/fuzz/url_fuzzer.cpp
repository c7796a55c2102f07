// libFuzzer target of the URL parser. Arbitrary bytes are parsed without a base, against a fixed base, and
// (when they hold a newline) as a base line followed by an input. Every URL that parses must serialise to
// ASCII and parse again, without a base, to the same serialisation. An ASCII input is also read as a domain,
// where the shortcut for ASCII domains must agree with ICU.

#include "idna.hpp"

#include <moldura/url.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, std::string_view text)
{
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

bool is_ascii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

void check_round_trip(std::string_view input, const moldura::Url* base)
{
    auto url = moldura::Url::parse(input, base);
    if (!url)
        return;
    const std::string& href = url->href();
    if (!is_ascii(href))
        fail("href is not ASCII", href);
    if (url->password() && url->password()->empty())
        fail("empty password", href);
    auto again = moldura::Url::parse(href);
    if (!again)
        fail("href does not parse again", href);
    if (again->href() != href)
        fail("href parses again to another href", href);
    if (again->origin().serialize() != url->origin().serialize())
        fail("href parses again to another origin", href);
}

void check_domain_shortcut(std::string_view input)
{
    if (!is_ascii(input) || input.size() > 256)
        return;
    if (moldura::url::domain_to_ascii(input) != moldura::url::domain_to_ascii_through_icu(input))
        fail("the ASCII shortcut and ICU disagree on", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_round_trip(bytes, nullptr);
    static const auto base = moldura::Url::parse("https://user:secret@app.sorvi.com.br:8443/a/b/c?q=1#f");
    check_round_trip(bytes, &*base);
    if (auto newline = bytes.find('\n'); newline != std::string_view::npos) {
        auto line_base = moldura::Url::parse(bytes.substr(0, newline));
        if (line_base)
            check_round_trip(bytes.substr(newline + 1), &*line_base);
    }
    check_domain_shortcut(bytes);
    return 0;
}
