#pragma once

// Addresses of the local application origin, moldura://localhost.

#include <optional>
#include <string>
#include <string_view>

namespace moldura::gtk {

inline constexpr std::string_view asset_scheme = "moldura";

// A page name ("index.html") becomes an address of the local origin; an absolute address stays as it is.
std::string page_address(std::string_view url);

// The decoded path ("/index.html") a request of the local origin asks for; nothing for another host of the
// scheme or a path that does not decode to a plain one.
std::optional<std::string> asset_path(std::string_view uri);

} // namespace moldura::gtk
