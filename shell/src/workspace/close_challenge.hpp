#pragma once

#include "core/messages.hpp"

#include <moldura/app.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>

namespace sorvi_desktop {

// How long the page has to answer, on the monotonic clock.
inline constexpr std::chrono::steady_clock::duration CLOSE_CHALLENGE_LIMIT = std::chrono::seconds(60);

// Asks the workspace page, with a fresh one-use nonce, whether the window may go, and destroys it when the
// page allows it. Success also when no workspace window exists (nothing is asked). The wait holds no thread.
// The challenge's slot is empty again on every path that filled it.
boost::asio::awaitable<std::expected<void, Message>> confirm_workspace_close(
    moldura::App app, std::chrono::steady_clock::duration limit = CLOSE_CHALLENGE_LIMIT);

} // namespace sorvi_desktop
