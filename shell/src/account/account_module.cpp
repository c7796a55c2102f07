/*
 * Hands the account commands the services the program uses. The browser opener runs on a detached
 * thread and reports back through a one-shot channel, so the coroutine waits without blocking a
 * runtime thread. Each command is wrapped so that it gets its call together with a copy of the
 * services.
 */
#include "account_module.hpp"

#include "../workspace/open_workspace.hpp"

#include <moldura/oneshot.hpp>
#include <moldura/opener.hpp>

#include <boost/asio/this_coro.hpp>

#include <thread>
#include <utility>

namespace sorvi_desktop {

boost::asio::awaitable<bool> open_in_system_browser(std::string url)
{
    auto [sender, receiver] = moldura::one_shot<bool>(co_await boost::asio::this_coro::executor);
    // The opener may wait for the browser it starts; the thread keeps that wait off the runtime and the
    // event loop.
    std::thread([sender = std::move(sender), url = std::move(url)]() mutable {
        sender.send(moldura::open_in_browser_and_wait(url));
    }).detach();
    // No deadline: true only when a value arrived and it is true, so a channel that ends without a
    // value reads as false.
    auto received = co_await receiver.receive(Clock::time_point::max());
    co_return received.outcome == moldura::ReceiveOutcome::Value&&* received.value;
}

AccountServices account_services()
{
    AccountServices services;
    services.open_workspace = open_workspace;
    services.open_browser = open_in_system_browser;
    return services;
}

Commands account_commands(AccountServices services)
{
    // The services are copied into each wrapper, so every command keeps its own copy for as long
    // as it lives.
    auto task = [services](auto body) {
        return [services, body](Call call) { return body(std::move(call), services); };
    };
    return {
        as_task("login_start", task(login_start)),
        as_task("login_poll", task(login_poll)),
        as_task("restore_session", task(restore_session)),
    };
}

} // namespace sorvi_desktop
