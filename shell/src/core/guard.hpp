#pragma once

#include "messages.hpp"

#include <moldura/app.hpp>

#include <expected>

namespace sorvi_desktop {

// The call must come from the window `control` showing a page of the local application origin. The address is
// the web view's own, asked afresh on the user-interface thread; a task waits for it without a time limit.
std::expected<void, Message> require_control_window(const moldura::Window& caller);

} // namespace sorvi_desktop
