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

// The service's page of the connected applications.
std::string devices_page_address();

} // namespace sorvi_desktop
