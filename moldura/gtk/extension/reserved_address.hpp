#pragma once

// The page-to-native channel's two sources in a content security policy, the scheme `ipc` and the host
// `ipc.localhost`. On this engine the channel is a script message handler, so neither is served: a request to
// either is refused before it leaves the engine, whatever page makes it. The same goes for the host
// `moldura.localhost`, which the shell layer trusts as its local origin over plain HTTP: this backend serves
// its pages as `moldura://localhost` only, and a server on loopback answering for that host must not get the
// local origin's trust.

#include <array>
#include <string_view>

namespace moldura::gtk {

inline constexpr std::string_view reserved_scheme = "ipc";
inline constexpr std::array<std::string_view, 2> reserved_hosts = { "ipc.localhost", "moldura.localhost" };
// Where the web process extension sends a main-frame request the navigation callback refused.
inline constexpr std::string_view refused_navigation = "ipc://refused/";

// True for an address of the scheme, or of one of the hosts under any scheme and port; the host is compared
// without regard to case and with or without the final dot of a fully qualified name.
bool is_reserved_address(std::string_view uri);

} // namespace moldura::gtk
