#pragma once

// The application menu: one submenu "Sorvi" with three items, and what choosing each of them does.

#include <moldura/app.hpp>
#include <moldura/webview.hpp>

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvi_desktop {

namespace menu_items {
inline constexpr std::string_view show = "show";
inline constexpr std::string_view devices = "devices";
inline constexpr std::string_view quit = "quit";
} // namespace menu_items

inline constexpr std::string_view APP_MENU_TITLE = "Sorvi";
inline constexpr std::string_view QUIT_ACCELERATOR = "CmdOrCtrl+Q";

// The task a choice of `quit` starts, once per choice: it asks the workspace page before the program ends.
using QuitTask = std::function<boost::asio::awaitable<void>(moldura::App)>;

// The items `show`, `devices` and `quit`, in that order.
std::vector<moldura::MenuItem> app_menu_items();

// The submenu "Sorvi" holding the given items in the given order.
moldura::Menu build_app_submenu(std::vector<moldura::MenuItem> items);

// The application's menu listener, starting the given quit task for `quit`. It acts on the chosen item,
// matched byte for byte; any other id does nothing.
moldura::MenuListener make_menu_listener(QuitTask quit_task);

} // namespace sorvi_desktop
