#pragma once

// The one-time setup step: the updater plugin, the application menu and the control window's close rule.

#include <moldura/app.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace sorvi_desktop {

// Registers the updater plugin from its section of the configuration; an error ends start-up.
using UpdaterRegistration = std::function<std::expected<void, std::string>(const moldura::App&)>;

// The window labelled `control`, or nothing.
std::optional<moldura::Window> control_window(const moldura::App& app);

// In order: the updater plugin, the menu "Sorvi" as the menu bar of every window, then the close rule on the
// control window when there is one. Returns the first error, unchanged; nothing after it runs.
std::expected<void, std::string> setup_app(
    const moldura::App& app, const UpdaterRegistration& register_updater);

} // namespace sorvi_desktop
