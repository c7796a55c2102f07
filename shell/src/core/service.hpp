#pragma once

#include <string_view>

namespace sorvi_desktop {

// The one HTTPS origin of the service, a build setting.
inline constexpr std::string_view SERVICE_ORIGIN = SORVI_SERVICE_ORIGIN;

} // namespace sorvi_desktop
