#pragma once

// The three ways into the close challenge: a close of the workspace window, the menu's quit, and preparing a
// restart for an update.

#include "core/dispatch.hpp"

#include <moldura/app.hpp>

#include <boost/asio/awaitable.hpp>

namespace sorvi_desktop {

// The workspace window's listener: vetoes every close request and starts a close task for it.
void handle_workspace_window_event(const moldura::App&, moldura::WindowEvent&);

// Asks the page, then asks the application to exit with code 0; a refusal only brings the control window
// forward.
boost::asio::awaitable<void> quit_after_confirmation(moldura::App app);

// The task command of that name: one restart at a time, admitted only once the page lets the workspace go.
boost::asio::awaitable<Answer> prepare_restart(Call call);

} // namespace sorvi_desktop
