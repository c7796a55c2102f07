#pragma once

// Requests of the local application origin.

#include <optional>
#include <string>
#include <string_view>

namespace moldura::gtk {

// The decoded path ("/index.html") a request of the local origin asks for; nothing for another host of the
// scheme or a path that does not decode to a plain one.
std::optional<std::string> asset_path(std::string_view uri);

} // namespace moldura::gtk
