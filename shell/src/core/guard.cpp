/*
 * Checks that a command's caller is the control window showing a local application page. The
 * synchronous form and the task form both fetch the web view's address. Each passes that address,
 * with the label, to one shared judgment.
 */
#include "guard.hpp"

#include "helpers.hpp"

#include <moldura/local_origin.hpp>
#include <moldura/url.hpp>

namespace sorvi_desktop {

namespace {

// The address is judged before the label.
std::expected<void, Message> judge(const std::optional<std::string>& address, std::string_view label)
{
    // A missing or unparsable address gives window_unavailable before the label is looked at; a
    // wrong label or a non-local origin gives belongs_to_control_window.
    if (!address)
        return refusal(messages::window_unavailable);
    auto url = moldura::Url::parse(*address);
    if (!url)
        return refusal(messages::window_unavailable);
    if (label != CONTROL_LABEL)
        return refusal(messages::belongs_to_control_window);
    if (!moldura::is_local_application_origin(*url))
        return refusal(messages::belongs_to_control_window);
    return {};
}

} // namespace

std::expected<void, Message> require_control_window(const moldura::Window& caller)
{
    return judge(caller.url(), caller.label());
}

boost::asio::awaitable<std::expected<void, Message>> async_require_control_window(moldura::Window caller)
{
    auto address = co_await caller.async_url();
    co_return judge(address, caller.label());
}

} // namespace sorvi_desktop
