#include "close_triggers.hpp"

#include "close_challenge.hpp"
#include "core/helpers.hpp"
#include "core/state.hpp"
#include "messages.hpp"
#include "notices.hpp"

#include <moldura/expected.hpp>

namespace sorvi_desktop {

namespace {

// Asks the page; the control window comes forward either way, with a sentence when the window stays.
boost::asio::awaitable<void> workspace_close_task(moldura::App app)
{
    // The awaited result is named first: GCC 12 miscompiles a co_await inside a condition.
    auto closed = co_await confirm_workspace_close(app);
    if (!closed)
        notify_control_window(app, messages::window_stays_open);
    bring_control_forward(app);
}

} // namespace

void handle_workspace_window_event(const moldura::App& app, moldura::WindowEvent& event)
{
    if (event.kind() != moldura::WindowEvent::Kind::CloseRequested)
        return;
    event.prevent_close();
    app.spawn(workspace_close_task(app));
}

boost::asio::awaitable<void> quit_after_confirmation(moldura::App app)
{
    auto closed = co_await confirm_workspace_close(app);
    if (!closed) {
        bring_control_forward(app);
        co_return;
    }
    // Goes after the window's destruction, so the exit rules no longer find a workspace. Once the loop has
    // ended the program is already on its way out, and nothing is left to ask.
    app.request_exit(0);
}

boost::asio::awaitable<Answer> prepare_restart(Call call)
{
    // The dispatcher has checked the caller, as it does for every task command.
    auto& state = call.app.state<State>();
    if (state.restart_in_progress.exchange(true))
        co_return refusal(messages::restart_under_way);
    auto closed = co_await confirm_workspace_close(call.app);
    if (!closed) {
        state.restart_in_progress.store(false);
        co_return moldura::failure_of(closed);
    }
    co_return nlohmann::ordered_json(nullptr);
}

} // namespace sorvi_desktop
