#include "open_workspace.hpp"

#include "addresses.hpp"
#include "callbacks.hpp"
#include "close_triggers.hpp"
#include "core/helpers.hpp"
#include "core/page_script.hpp"
#include "core/service.hpp"
#include "core/state.hpp"
#include "messages.hpp"

#include <moldura/url.hpp>

#include <string>

namespace sorvi_desktop {

namespace {

moldura::Cookie session_cookie(const moldura::Url& service, std::string_view token)
{
    moldura::Cookie cookie;
    cookie.name = std::string(SESSION_COOKIE);
    cookie.value = std::string(token);
    cookie.domain = service.host().value_or("");
    cookie.path = "/";
    cookie.secure = true;
    cookie.http_only = true;
    cookie.same_site = moldura::SameSite::Strict;
    return cookie;
}

// The steps after the build, on the user-interface thread: each operation's own outcome counts. A failure
// after the build leaves no window behind.
std::expected<void, Message> put_on_service(const moldura::App& app, const moldura::Window& workspace,
    const moldura::Url& service, std::string_view token)
{
    if (app.state<State>().restart_in_progress.load()) {
        workspace.destroy();
        return refusal(messages::wait_for_update);
    }
    if (!workspace.set_cookie(session_cookie(service, token))) {
        workspace.destroy();
        return refusal(messages::session_failed);
    }
    auto page = moldura::Url::parse(std::string(SERVICE_ORIGIN) + std::string(APP_PAGE_PATH));
    if (!page || !workspace.navigate(page->href())) {
        workspace.destroy();
        return refusal(messages::session_failed);
    }
    workspace.on_window_event(
        [app](moldura::WindowEvent& event) { handle_workspace_window_event(app, event); });
    if (auto control = app.window(CONTROL_LABEL))
        control->hide();
    return {};
}

} // namespace

moldura::WindowOptions workspace_window_options(const moldura::App& app)
{
    moldura::WindowOptions options;
    options.label = std::string(WORKSPACE_LABEL);
    options.url = std::string(BLANK_PAGE_PATH.substr(1));
    options.title = "Sorvi";
    options.width = 1200;
    options.height = 820;
    options.min_width = 760;
    options.min_height = 560;
    // Things dropped on the workspace are the page's own business.
    options.drag_drop_enabled = false;
    // What a service page may ask of the engine: addresses up to the common browser limit, a few of its
    // documents open at once, and links to other sites handed to the browser no faster than the user acts or
    // one in a few seconds.
    options.max_address_length = 2 * 1024 * 1024;
    options.max_page_windows = 4;
    options.refused_site_interval_ms = 3000;
    options.init_scripts = { moldura::InitScript { std::string(INIT_SCRIPT), true } };
    options.callbacks = workspace_callbacks(app);
    return options;
}

boost::asio::awaitable<std::expected<void, Message>> open_workspace(
    moldura::App app, std::string session_token)
{
    auto& state = app.state<State>();
    if (!state.close_guard_ready)
        co_return refusal(messages::close_guard_unavailable);
    if (state.restart_in_progress.load())
        co_return refusal(messages::wait_for_update);

    if (auto existing = app.window(WORKSPACE_LABEL)) {
        existing->show();
        existing->focus();
        co_return std::expected<void, Message> {};
    }

    // With a sound build setting this always parses; when it does not, no window is made.
    auto service = moldura::Url::parse(SERVICE_ORIGIN);
    if (!service)
        co_return refusal(messages::invalid_address);

    auto workspace = co_await app.async_create_window(workspace_window_options(app));
    if (!workspace)
        co_return refusal(messages::workspace_window_failed);

    auto done = co_await app.on_ui([&] { return put_on_service(app, *workspace, *service, session_token); });
    if (!done) {
        workspace->destroy();
        co_return refusal(messages::session_failed);
    }
    co_return *done;
}

} // namespace sorvi_desktop
