#pragma once

// The one handler of the page's own commands: four run in place on the user-interface thread, four start as
// tasks on the runtime.

#include "messages.hpp"

#include <moldura/app.hpp>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <string>

namespace sorvi_desktop {

using Answer = std::expected<nlohmann::ordered_json, Message>;

// What a task command is given: the calling window and the application.
struct Call {
    moldura::App app;
    moldura::Window window;
};

using TaskBody = std::function<boost::asio::awaitable<Answer>(Call)>;

// The bodies of the task commands, by name; a name without a body stays unrecognised.
using TaskBodies = std::map<std::string, TaskBody, std::less<>>;

moldura::CommandHandler dispatch_command(TaskBodies bodies);

// The in-place commands.
Answer app_info(const moldura::Window& caller, const moldura::App& app);
Answer open_devices(const moldura::Window& caller);
Answer cancel_restart(const moldura::Window& caller, const moldura::App& app);
Answer announce_update(const moldura::Window& caller, const moldura::App& app);

} // namespace sorvi_desktop
