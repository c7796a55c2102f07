#pragma once

#include "core/messages.hpp"

#include <moldura/app.hpp>

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

namespace sorvi_desktop {

// The workspace window's options: on the local blank page, with the page script and the five callbacks.
moldura::WindowOptions workspace_window_options(const moldura::App&);

// Opens the workspace on the service's application page with the session cookie, or only brings an existing
// workspace window forward. Awaited inside a task: it awaits the window's creation and runs the steps after
// it on the user-interface thread in one go, in order, holding no runtime thread meanwhile. The control
// window is hidden only on full success.
boost::asio::awaitable<std::expected<void, Message>> open_workspace(
    moldura::App app, std::string session_token);

} // namespace sorvi_desktop
