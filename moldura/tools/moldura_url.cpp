// moldura-url: reads lines from standard input, each an input or an input, a tab and a base, and writes one
// JSON object per line with the field names of the Web Platform Tests, or {"failure":true} when the input (or
// its base) does not parse. For debugging the parser and for comparing it with others.

#include <moldura/url.hpp>

#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>
#include <string>

namespace {

struct Line {
    std::string_view input;
    std::optional<std::string_view> base;
};

Line split_line(std::string_view line)
{
    auto tab = line.find('\t');
    if (tab == std::string_view::npos)
        return { line, std::nullopt };
    return { line.substr(0, tab), line.substr(tab + 1) };
}

std::optional<moldura::Url> parse_line(const Line& line)
{
    if (!line.base)
        return moldura::Url::parse(line.input);
    auto base = moldura::Url::parse(*line.base);
    if (!base)
        return std::nullopt;
    return moldura::Url::parse(line.input, &*base);
}

nlohmann::ordered_json describe(const std::optional<moldura::Url>& url)
{
    if (!url)
        return { { "failure", true } };
    return {
        { "href", url->href() },
        { "origin", url->origin().serialize() },
        { "protocol", url->protocol() },
        { "username", url->username() },
        { "password", url->password().value_or("") },
        { "host", url->host_and_port() },
        { "hostname", url->hostname() },
        { "port", url->port_text() },
        { "pathname", url->pathname() },
        { "search", url->search() },
        { "hash", url->hash() },
    };
}

} // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        auto json = describe(parse_line(split_line(line)));
        std::cout << json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return 0;
}
