#include "guard.hpp"

#include "helpers.hpp"

#include <moldura/local_origin.hpp>
#include <moldura/url.hpp>

namespace sorvi_desktop {

std::expected<void, Message> require_control_window(const moldura::Window& caller)
{
    auto address = caller.url();
    if (!address)
        return std::unexpected(Message(messages::window_unavailable));
    auto url = moldura::Url::parse(*address);
    if (!url)
        return std::unexpected(Message(messages::window_unavailable));
    if (caller.label() != CONTROL_LABEL)
        return std::unexpected(Message(messages::belongs_to_control_window));
    if (!moldura::is_local_application_origin(*url))
        return std::unexpected(Message(messages::belongs_to_control_window));
    return {};
}

} // namespace sorvi_desktop
