#include "dispatch.hpp"

#include "guard.hpp"

#include <boost/asio/co_spawn.hpp>

#include <memory>
#include <optional>

namespace sorvi_desktop {

namespace {

enum class Command {
    AppInfo,
    LoginPoll,
    LoginStart,
    OpenDevices,
    CancelRestart,
    RestoreSession,
    PrepareRestart,
    AnnounceUpdate,
};

// By length first, then byte for byte: most names are refused without a comparison.
std::optional<Command> match(std::string_view name)
{
    switch (name.size()) {
    case 8:
        if (name == "app_info")
            return Command::AppInfo;
        break;
    case 10:
        if (name == "login_poll")
            return Command::LoginPoll;
        break;
    case 11:
        if (name == "login_start")
            return Command::LoginStart;
        break;
    case 12:
        if (name == "open_devices")
            return Command::OpenDevices;
        break;
    case 14:
        if (name == "cancel_restart")
            return Command::CancelRestart;
        break;
    case 15:
        if (name == "restore_session")
            return Command::RestoreSession;
        if (name == "prepare_restart")
            return Command::PrepareRestart;
        if (name == "announce_update")
            return Command::AnnounceUpdate;
        break;
    }
    return std::nullopt;
}

void answer(const moldura::Responder& responder, const Answer& result)
{
    if (result)
        responder.resolve(*result);
    else
        responder.reject(result.error());
}

Answer run_in_place(Command command, const moldura::Window& caller, const moldura::App& app)
{
    if (auto guard = require_control_window(caller); !guard)
        return std::unexpected(guard.error());
    switch (command) {
    case Command::AppInfo:
        return app_info(caller, app);
    case Command::OpenDevices:
        return open_devices(caller);
    case Command::CancelRestart:
        return cancel_restart(caller, app);
    case Command::AnnounceUpdate:
        return announce_update(caller, app);
    default:
        return std::unexpected(Message(messages::window_unavailable));
    }
}

boost::asio::awaitable<void> run_task(TaskBody body, Call call, moldura::Responder responder)
{
    answer(responder, co_await body(std::move(call)));
}

} // namespace

moldura::CommandHandler dispatch_command(TaskBodies bodies)
{
    auto shared = std::make_shared<const TaskBodies>(std::move(bodies));
    return [shared](const moldura::App& app, moldura::Invoke& invoke) {
        auto command = match(invoke.command);
        if (!command)
            return false;
        moldura::Window caller(app.core(), invoke.window_id, invoke.window_label);
        switch (*command) {
        case Command::AppInfo:
        case Command::OpenDevices:
        case Command::CancelRestart:
        case Command::AnnounceUpdate:
            answer(invoke.responder, run_in_place(*command, caller, app));
            return true;
        default:
            break;
        }
        auto body = shared->find(invoke.command);
        if (body == shared->end())
            return false;
        // The task owns the call from here; the dispatcher returns before it answers.
        app.spawn(run_task(body->second, Call { app, caller }, std::move(invoke.responder)));
        return true;
    };
}

} // namespace sorvi_desktop
