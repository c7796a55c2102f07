#pragma once

// The local application origin: where the shell serves its embedded pages, in the two forms a web view may
// report them. The one definition every part of the shell layer uses.

#include <moldura/url.hpp>

#include <algorithm>
#include <string>
#include <string_view>

namespace moldura {

inline constexpr std::string_view LOCAL_SCHEME = "moldura";
inline constexpr std::string_view LOCAL_HOST = "localhost";
inline constexpr std::string_view LOCAL_HTTP_HOST = "moldura.localhost";

// Scheme and host only: port, credentials, path, query and fragment are not looked at.
inline bool is_local_application_origin(const Url& url)
{
    if (!url.host())
        return false;
    if (url.scheme() == LOCAL_SCHEME)
        return *url.host() == LOCAL_HOST;
    if (url.scheme() == "http")
        return *url.host() == LOCAL_HTTP_HOST;
    return false;
}

// A page name ("index.html", "/pasta/a.html?x#y") becomes an address of the local application origin; a text
// that starts with a scheme (a letter, then letters, digits, "+", "-" or ".", then ":") stays as it is.
inline std::string page_address(std::string_view url)
{
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto in_scheme
        = [&](char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; };
    auto colon = url.find(':');
    if (colon != std::string_view::npos && colon > 0 && is_letter(url[0])
        && std::all_of(url.begin(), url.begin() + colon, in_scheme))
        return std::string(url);
    auto first = url.find_first_not_of('/');
    auto name = first == std::string_view::npos ? std::string_view() : url.substr(first);
    return std::string(LOCAL_SCHEME) + "://" + std::string(LOCAL_HOST) + "/" + std::string(name);
}

} // namespace moldura
