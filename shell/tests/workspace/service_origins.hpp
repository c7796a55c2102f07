#pragma once

// The service origins the workspace's tables run against: this build's own, and a second one whose host is an
// internationalised name, so that nothing in the decisions can lean on one host. A case is written once as a
// pattern and expanded for each origin.

#include "core/service.hpp"

#include <moldura/url.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace sorvi_desktop::test_support {

struct ServiceOrigin {
    std::string origin; // the ASCII serialisation, as the build setting holds it
    std::string host; // as the parser gives it
    std::string unicode_host; // the same host as a user may write it
};

inline std::vector<ServiceOrigin> service_origins()
{
    auto build = moldura::Url::parse(SERVICE_ORIGIN);
    std::string host = build && build->host() ? std::string(*build->host())
                                              : std::string("(service origin does not parse)");
    return {
        { std::string(SERVICE_ORIGIN), host, host },
        { "https://xn--servio-0ua.example", "xn--servio-0ua.example", "serviço.example" },
    };
}

// Letters and digits as their full-width forms, which the host parser maps back to ASCII.
inline std::string full_width(std::string_view ascii)
{
    std::string wide;
    for (char c : ascii) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) {
            wide += c;
            continue;
        }
        char32_t code = U'\uFF01' + char32_t(c - '!'); // U+FF01..U+FF5E mirror U+0021..U+007E
        wide += char(0xE0 | (code >> 12));
        wide += char(0x80 | ((code >> 6) & 0x3F));
        wide += char(0x80 | (code & 0x3F));
    }
    return wide;
}

inline std::string upper(std::string text)
{
    for (auto& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

inline std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// {origin}, {host}, {HOST} (capitals), {wide-host} (full-width), {dotted-host} (each "." as "%2E") and
// {unicode-host}.
inline std::string expand(std::string_view pattern, const ServiceOrigin& service)
{
    std::string text(pattern);
    text = replace_all(text, "{origin}", service.origin);
    text = replace_all(text, "{HOST}", upper(service.host));
    text = replace_all(text, "{wide-host}", full_width(service.host));
    text = replace_all(text, "{dotted-host}", replace_all(service.host, ".", "%2E"));
    text = replace_all(text, "{unicode-host}", service.unicode_host);
    text = replace_all(text, "{host}", service.host);
    return text;
}

} // namespace sorvi_desktop::test_support
