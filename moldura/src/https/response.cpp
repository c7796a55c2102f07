/*
 * Looks up a response header's value by name, folding only ASCII A–Z to lower case, so names
 * differing only in letter case match.
 */
#include <moldura/https.hpp>

#include <algorithm>

namespace moldura::https {

std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    auto same = [&](const Header& h) {
        return std::ranges::equal(h.name, name, [&](char a, char b) { return lower(a) == lower(b); });
    };
    // With duplicate names, the first in vector order wins; a missing name gives nullopt.
    auto found = std::ranges::find_if(headers, same);
    if (found == headers.end())
        return std::nullopt;
    return found->value;
}

} // namespace moldura::https
