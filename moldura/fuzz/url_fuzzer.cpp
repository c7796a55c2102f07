// libFuzzer target of the URL parser. Arbitrary bytes are parsed without a base, against a fixed base, and
// (when they hold a newline) as a base line followed by an input. Every URL that parses must serialise to
// ASCII, give back components that put together make that serialisation again, and parse again, without a
// base, to the same serialisation. An ASCII input is also read as a domain, where the shortcut for ASCII
// domains must agree with ICU.

#include "idna.hpp"

#include <moldura/url.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// The serialiser's own steps, on the components the URL gives back.
std::string serialized_from_components(const moldura::Url& url)
{
    std::string output(url.scheme());
    output += ':';
    if (auto host = url.host()) {
        output += "//";
        if (!url.username().empty() || url.password()) {
            output += url.username();
            if (auto password = url.password()) {
                output += ':';
                output += *password;
            }
            output += '@';
        }
        output += *host;
        if (auto port = url.port())
            output += ":" + std::to_string(*port);
    }
    auto path = url.path();
    if (!url.host() && !url.has_opaque_path() && path.starts_with("//"))
        output += "/.";
    output += path;
    if (auto query = url.query()) {
        output += '?';
        output += *query;
    }
    if (auto fragment = url.fragment()) {
        output += '#';
        output += *fragment;
    }
    return output;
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
    if (serialized_from_components(*url) != href)
        fail("the components do not make the href", href);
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
