#include "reserved_address.hpp"

#include <moldura/gobject_handle.hpp>

#include <glib.h>

#include <string>

namespace moldura::gtk {

bool is_reserved_address(std::string_view uri)
{
    std::string text(uri);
    GFreed<char> scheme(g_uri_parse_scheme(text.c_str()));
    if (!scheme)
        return false;
    if (g_ascii_strcasecmp(scheme.get(), std::string(reserved_scheme).c_str()) == 0)
        return true;
    auto parsed = adopt_ref(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed)
        return false;
    const char* host = g_uri_get_host(parsed.get());
    if (!host)
        return false;
    std::string_view name = host;
    if (name.ends_with('.'))
        name.remove_suffix(1);
    for (std::string_view reserved : reserved_hosts) {
        if (name.size() == reserved.size()
            && g_ascii_strncasecmp(name.data(), reserved.data(), name.size()) == 0)
            return true;
    }
    return false;
}

} // namespace moldura::gtk
