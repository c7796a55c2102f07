#pragma once

#include <moldura/app.hpp>

#include <string>
#include <string_view>

namespace sorvi_desktop {

inline constexpr std::string_view CONTROL_LABEL = "control";
inline constexpr std::string_view WORKSPACE_LABEL = "workspace";

// 32 bytes from the system's secure generator, as 43 characters of URL-safe base64 without padding.
std::string random_token();

// Shows, unminimizes and focuses the control window, in that order; every failure is ignored.
void bring_control_forward(const moldura::App&);

// Hands the service's devices page to the system browser and waits for the launcher; whether it could.
bool open_devices_page();

} // namespace sorvi_desktop
