#pragma once

#include <string_view>

namespace sorvi_desktop {

// The one HTTPS origin of the service, a build setting.
inline constexpr std::string_view SERVICE_ORIGIN = SORVI_SERVICE_ORIGIN;

// The cookie that carries the session token to the service: on the session check and in the workspace.
inline constexpr std::string_view SESSION_COOKIE = "sorvi_session";

// The service's application page, and its page of the connected applications.
inline constexpr std::string_view APP_PAGE_PATH = "/app";
inline constexpr std::string_view DEVICES_PAGE_PATH = "/desktop/devices";

} // namespace sorvi_desktop
