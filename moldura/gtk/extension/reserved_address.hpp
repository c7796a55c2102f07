#pragma once

// The page-to-native channel's two sources in a content security policy, the scheme `ipc` and the host
// `ipc.localhost`. On this engine the channel is a script message handler, so neither is served: a request to
// either is refused before it leaves the engine, whatever page makes it.

#include <string_view>

namespace moldura::gtk {

inline constexpr std::string_view reserved_scheme = "ipc";
inline constexpr std::string_view reserved_host = "ipc.localhost";
// Where the web process extension sends a main-frame request the navigation callback refused.
inline constexpr std::string_view refused_navigation = "ipc://refused/";

// True for an address of the scheme, or of the host under any scheme and port; the host is compared without
// regard to case and with or without the final dot of a fully qualified name.
bool is_reserved_address(std::string_view uri);

} // namespace moldura::gtk
