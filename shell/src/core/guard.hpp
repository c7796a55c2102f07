#pragma once

#include "messages.hpp"

#include <moldura/app.hpp>

#include <boost/asio/awaitable.hpp>

#include <expected>

namespace sorvi_desktop {

// The call must come from the window `control` showing a page of the local application origin. The address is
// the web view's own, asked afresh on the user-interface thread.

// On the user-interface thread (the in-place commands): the address is there at once.
std::expected<void, Message> require_control_window(const moldura::Window& caller);

// In a task: the task waits for the user-interface thread without a time limit, holding no runtime thread.
boost::asio::awaitable<std::expected<void, Message>> async_require_control_window(moldura::Window caller);

} // namespace sorvi_desktop
