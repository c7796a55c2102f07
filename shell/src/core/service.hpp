#pragma once

#include <string_view>

namespace sorvi_desktop {

// The one HTTPS origin of the service, a build setting.
inline constexpr std::string_view SERVICE_ORIGIN = SORVI_SERVICE_ORIGIN;

// The cookie that carries the session token to the service: on the session check and in the workspace.
inline constexpr std::string_view SESSION_COOKIE = "sorvi_session";

} // namespace sorvi_desktop
