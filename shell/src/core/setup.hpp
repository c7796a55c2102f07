#pragma once

// The one-time setup step: the application menu and the control window's close rule. The updater plugin is
// registered before it, while the shell is assembled: the shell takes its plugins before it is built.

#include <moldura/app.hpp>

#include <expected>
#include <optional>
#include <string>

namespace sorvi_desktop {

// The window labelled `control`, or nothing.
std::optional<moldura::Window> control_window(const moldura::App& app);

// The menu "Sorvi" as the menu bar of every window, then the close rule on the control window when there is
// one. Without a control window only the menu is set.
std::expected<void, std::string> setup_app(const moldura::App& app);

} // namespace sorvi_desktop
