/*
 * Builds the one page-command handler from a table of named commands. The table is indexed once,
 * by name length, and shared by the handler. Each call is looked up by name and its calling window
 * is found. It is then either guarded and run on the spot, or handed to a detached task that runs
 * the guard and the body there. A found command's call is answered once: by the handler for
 * in-place bodies and a missing window, and by run_task for task bodies.
 */
#include "dispatch.hpp"

#include "guard.hpp"

#include <moldura/expected.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>

namespace sorvi_desktop {

namespace {

// The commands by the length of their names, each length's in table order: a name is first matched by its
// length, so most names are refused without a comparison, then byte for byte.
class CommandTable {
public:
    // Each name is looked up among the entries already added before it is inserted, so the second
    // occurrence of a name aborts the program.
    explicit CommandTable(Commands commands)
    {
        for (auto& command : commands) {
            if (find(command.name)) {
                std::fprintf(stderr, "command table: %s registered twice\n", command.name.c_str());
                std::abort();
            }
            by_length_[command.name.size()].push_back(std::move(command));
        }
    }

    // Example: a 6-byte name is compared only with the 6-byte names; if there are none, the map
    // lookup alone returns null.
    const Command* find(std::string_view name) const
    {
        auto same_length = by_length_.find(name.size());
        if (same_length == by_length_.end())
            return nullptr;
        for (const auto& command : same_length->second) {
            if (command.name == name)
                return &command;
        }
        return nullptr;
    }

private:
    std::map<std::size_t, std::vector<Command>> by_length_;
};

void answer(const moldura::Responder& responder, const Answer& result)
{
    if (result)
        responder.resolve(*result);
    else
        responder.reject(result.error());
}

Answer run_in_place(const InPlaceBody& body, const moldura::Window& caller, const moldura::App& app)
{
    // The guard runs before the body, so a refused call never reaches it; the guard's Message
    // becomes the answer.
    if (auto guard = require_control_window(caller); !guard)
        return moldura::failure_of(guard);
    return body(caller, app);
}

boost::asio::awaitable<Answer> guarded(const TaskBody& body, Call call)
{
    // The caller's address is awaited inside the task, so the guard does not hold the dispatcher's
    // thread.
    if (auto guard = co_await async_require_control_window(call.window); !guard)
        co_return moldura::failure_of(guard);
    co_return co_await body(std::move(call));
}

// The call is answered whatever the body does: an exception that escapes it is logged here, once, and never
// reaches the runtime.
boost::asio::awaitable<void> run_task(
    std::string name, TaskBody body, Call call, moldura::Responder responder)
{
    // Starts as the COMMAND_FAILED refusal, so a body that throws leaves this answer in place.
    Answer result = std::unexpected(Message(COMMAND_FAILED));
    try {
        result = co_await guarded(body, std::move(call));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "command %s failed: %s\n", name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "command %s failed\n", name.c_str());
    }
    answer(responder, result);
}

} // namespace

Command in_place(std::string name, InPlaceBody body)
{
    return Command { std::move(name), std::move(body) };
}

Command as_task(std::string name, TaskBody body)
{
    return Command { std::move(name), std::move(body) };
}

Commands core_commands()
{
    return {
        in_place("app_info", app_info),
        in_place("open_devices",
            [](const moldura::Window& caller, const moldura::App&) { return open_devices(caller); }),
        in_place("cancel_restart", cancel_restart),
        in_place("announce_update", announce_update),
    };
}

moldura::CommandHandler dispatch_command(Commands table)
{
    auto commands = std::make_shared<const CommandTable>(std::move(table));
    // Returning false leaves the name to the shell's not-found answer; true means the call has
    // been taken and will be answered.
    return [commands](const moldura::App& app, moldura::Invoke& invoke) {
        const auto* command = commands->find(invoke.command);
        if (!command)
            return false;
        auto caller = app.window(invoke.window_id);
        if (!caller) {
            invoke.responder.reject("the calling web view belongs to no window");
            return true;
        }
        if (const auto* body = std::get_if<InPlaceBody>(&command->body)) {
            answer(invoke.responder, run_in_place(*body, *caller, app));
            return true;
        }
        // The task owns the call from here; the dispatcher returns before it answers.
        app.spawn(run_task(command->name, std::get<TaskBody>(command->body), Call { app, *caller },
            std::move(invoke.responder)));
        return true;
    };
}

} // namespace sorvi_desktop
