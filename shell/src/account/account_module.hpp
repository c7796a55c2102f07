#pragma once

// The account's three task commands: the desktop connect through the system browser (`login_start`, then
// `login_poll` until it answers "connected") and the session check (`restore_session`). What they reach
// beyond the State is handed in, so that the program and its tests give them the same way.

#include "../core/dispatch.hpp"
#include "../core/messages.hpp"
#include "../core/state.hpp"

#include <moldura/app.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace sorvi_desktop {

// Opens the workspace window on the service with the session token, or shows and focuses the open one.
using OpenWorkspace = std::function<boost::asio::awaitable<std::expected<void, Message>>(
    moldura::App, std::string session_token)>;
// Hands the address to the system's default browser and resumes once the hand-over has finished; true when it
// succeeded.
using OpenBrowser = std::function<boost::asio::awaitable<bool>(std::string url)>;
// A reading of the monotonic clock.
using Now = std::function<Clock::time_point()>;

struct AccountServices {
    OpenWorkspace open_workspace;
    OpenBrowser open_browser;
    Now now = Clock::now;
};

// How long a connect attempt lives, and the least time between two exchange requests.
inline constexpr std::chrono::seconds CONNECT_ATTEMPT_LIFETIME { 300 };
inline constexpr std::chrono::seconds EXCHANGE_INTERVAL { 4 };

// The system browser's waiting opener, run on a thread of its own so that no runtime thread waits for it.
boost::asio::awaitable<bool> open_in_system_browser(std::string url);

// What the program hands the commands: the workspace window, the system browser, the monotonic clock.
AccountServices account_services();

// `login_start`, `login_poll` and `restore_session`, each a task of its own that the dispatcher guards.
Commands account_commands(AccountServices);

boost::asio::awaitable<Answer> login_start(Call, AccountServices);
boost::asio::awaitable<Answer> login_poll(Call, AccountServices);
boost::asio::awaitable<Answer> restore_session(Call, AccountServices);

// A session token: 43 characters of the URL-safe base64 alphabet.
bool is_session_token(std::string_view text);

} // namespace sorvi_desktop
