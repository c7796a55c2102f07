#include "close_challenge.hpp"

#include "core/helpers.hpp"
#include "core/page_script.hpp"
#include "core/state.hpp"
#include "messages.hpp"

#include <moldura/oneshot.hpp>

#include <boost/asio/this_coro.hpp>

#include <optional>
#include <string>

namespace sorvi_desktop {

namespace {

// The page's answer, or nothing when the channel closed or the time ran out.
boost::asio::awaitable<std::optional<std::string>> wait_for_answer(
    moldura::OneShotReceiver<std::string> receiver, std::chrono::steady_clock::duration limit)
{
    auto received = co_await receiver.receive(Clock::now() + limit);
    // The receiver goes with this frame: from here on a late answer's send fails.
    co_return received.outcome == moldura::ReceiveOutcome::Value ? std::move(received.value) : std::nullopt;
}

} // namespace

boost::asio::awaitable<std::expected<void, Message>> confirm_workspace_close(
    moldura::App app, std::chrono::steady_clock::duration limit)
{
    auto workspace = app.window(WORKSPACE_LABEL);
    if (!workspace)
        co_return std::expected<void, Message> {};
    auto& slot = app.state<State>().close_challenge;

    auto nonce = random_token();
    auto [sender, receiver] = moldura::one_shot<std::string>(co_await boost::asio::this_coro::executor);
    if (!slot.put_if_empty(CloseChallenge { nonce, std::move(sender) }))
        co_return refusal(messages::close_already_asked);

    // Both window operations run on the user-interface thread with the task waiting for their own outcome.
    auto asked = co_await app.on_ui([&] { return workspace->eval(REQUEST_CLOSE_SCRIPT(nonce)); });
    if (!asked.value_or(false)) {
        slot.take();
        co_return refusal(messages::close_question_failed);
    }

    auto answer = co_await wait_for_answer(std::move(receiver), limit);
    // Whatever the slot holds now goes, whichever challenge it is.
    slot.take();

    if (answer == "allow") {
        auto destroyed = co_await app.on_ui([&] { return workspace->destroy(); });
        if (!destroyed.value_or(false))
            co_return refusal(messages::close_failed);
        co_return std::expected<void, Message> {};
    }
    if (answer == "busy")
        co_return refusal(messages::close_busy);
    co_return refusal(messages::close_refused);
}

} // namespace sorvi_desktop
