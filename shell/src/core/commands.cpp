#include "dispatch.hpp"
#include "helpers.hpp"
#include "state.hpp"

#include "workspace/page_script.hpp"

namespace sorvi_desktop {

Answer app_info(const moldura::Window&, const moldura::App& app)
{
    nlohmann::ordered_json info;
    info["version"] = app.context().package.version.to_string();
    info["environment"] = "Sorvi";
    info["updater_ready"] = true;
    info["acceptance_test"] = false;
    return info;
}

Answer open_devices(const moldura::Window&)
{
    if (!open_devices_page())
        return std::unexpected(Message(messages::browser_unavailable));
    return nullptr;
}

Answer cancel_restart(const moldura::Window&, const moldura::App& app)
{
    app.state<State>().restart_in_progress.exchange(false);
    return nullptr;
}

Answer announce_update(const moldura::Window&, const moldura::App& app)
{
    app.state<State>().update_announced.exchange(true);
    auto workspace = app.window(WORKSPACE_LABEL);
    if (!workspace)
        return nullptr;
    if (!workspace->eval(SHOW_UPDATE_SCRIPT()))
        return std::unexpected(Message(messages::update_notice_failed));
    return nullptr;
}

} // namespace sorvi_desktop
