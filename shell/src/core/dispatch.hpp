#pragma once

// The page's own commands: one table of names, each run in place on the user-interface thread or started as a
// task on the runtime. The core contributes its in-place commands; each module of the program contributes its
// own entries, and start-up joins them into the one table the dispatcher is built from.

#include "messages.hpp"

#include <moldura/app.hpp>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvi_desktop {

using Answer = std::expected<nlohmann::ordered_json, Message>;

// What a task command is given: the calling window and the application.
struct Call {
    moldura::App app;
    moldura::Window window;
};

// Runs on the user-interface thread once the dispatcher's guard has let the call through; answered at once.
using InPlaceBody = std::function<Answer(const moldura::Window& caller, const moldura::App& app)>;
// Runs in a detached task of its own, started with the whole call, once the dispatcher's guard has let the
// call through in that task.
using TaskBody = std::function<boost::asio::awaitable<Answer>(Call)>;

// The shell's own answer to a task command whose body ended by an exception; none of the program's sentences.
inline constexpr std::string_view COMMAND_FAILED = "the command failed";

// One command of the table: its name, and by its body where it runs.
struct Command {
    std::string name;
    std::variant<InPlaceBody, TaskBody> body;
};

using Commands = std::vector<Command>;

Command in_place(std::string name, InPlaceBody body);
Command as_task(std::string name, TaskBody body);

// The core's own commands, all in place.
Commands core_commands();

// The handler of every page command in the table. A name the table does not hold is left to the shell's
// not-found answer. The same name twice in the table is a programming error: it ends the program at once with
// a line naming the command.
moldura::CommandHandler dispatch_command(Commands table);

// The in-place commands.
Answer app_info(const moldura::Window& caller, const moldura::App& app);
Answer open_devices(const moldura::Window& caller);
Answer cancel_restart(const moldura::Window& caller, const moldura::App& app);
Answer announce_update(const moldura::Window& caller, const moldura::App& app);

} // namespace sorvi_desktop
