#include "addresses.hpp"

#include <moldura/gobject_handle.hpp>
#include <moldura/local_origin.hpp>

#include <glib.h>

namespace moldura::gtk {

std::optional<std::string> asset_path(std::string_view uri)
{
    std::string text(uri);
    auto parsed = adopt_ref(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed)
        return std::nullopt;
    const char* host = g_uri_get_host(parsed.get());
    if (!host || g_ascii_strcasecmp(host, std::string(LOCAL_HOST).c_str()) != 0)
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
