/*
 * Bodies of the core's in-place commands. Each answers with a JSON value, with null, or with a
 * refusal sentence. cancel_restart and announce_update also set atomic flags in the application's
 * State.
 */
#include "dispatch.hpp"
#include "helpers.hpp"
#include "page_script.hpp"
#include "state.hpp"

#include <moldura/opener.hpp>

namespace sorvi_desktop {

// Keys keep their insertion order; only the version comes from the context, and the other fields
// are fixed values.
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
    if (!moldura::open_in_browser_and_wait(devices_page_address()))
        return refusal(messages::browser_unavailable);
    return nullptr;
}

Answer cancel_restart(const moldura::Window&, const moldura::App& app)
{
    app.state<State>().restart_in_progress.store(false);
    return nullptr;
}

Answer announce_update(const moldura::Window&, const moldura::App& app)
{
    app.state<State>().update_announced.store(true);
    auto workspace = app.window(WORKSPACE_LABEL);
    // Without a workspace window only the flag is set, and the call still succeeds with null.
    if (!workspace)
        return nullptr;
    if (!workspace->eval(SHOW_UPDATE_SCRIPT()))
        return refusal(messages::update_notice_failed);
    return nullptr;
}

} // namespace sorvi_desktop
