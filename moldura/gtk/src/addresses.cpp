#include "addresses.hpp"

#include <moldura/gobject_handle.hpp>

#include <glib.h>

namespace moldura::gtk {

std::string page_address(std::string_view url)
{
    std::string text(url);
    if (g_uri_peek_scheme(text.c_str()))
        return text;
    auto first = url.find_first_not_of('/');
    auto name = first == std::string_view::npos ? std::string_view() : url.substr(first);
    return std::string(asset_scheme) + "://localhost/" + std::string(name);
}

std::optional<std::string> asset_path(std::string_view uri)
{
    std::string text(uri);
    auto parsed = adopt_ref(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed)
        return std::nullopt;
    const char* host = g_uri_get_host(parsed.get());
    if (!host || g_ascii_strcasecmp(host, "localhost") != 0)
        return std::nullopt;
    if (g_uri_get_port(parsed.get()) != -1 || g_uri_get_userinfo(parsed.get()))
        return std::nullopt;
    const char* path = g_uri_get_path(parsed.get());
    if (!path || !*path)
        return "/";
    // An escaped slash or NUL would let one key name another; such a request is answered as missing.
    GFreed<char> decoded(g_uri_unescape_string(path, "/"));
    if (!decoded)
        return std::nullopt;
    return std::string(decoded.get());
}

} // namespace moldura::gtk
