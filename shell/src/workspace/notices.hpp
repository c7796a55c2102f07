#pragma once

#include <moldura/app.hpp>

#include <string_view>

namespace sorvi_desktop {

inline constexpr std::string_view WORKSPACE_ACCESS_EVENT = "workspace-access";

// Sends the sentence, as a JSON string, to the page of the window `control`. Best effort: false when the
// shell could not hand it over; no caller does anything different then.
bool notify_control_window(const moldura::App&, std::string_view sentence);

} // namespace sorvi_desktop
