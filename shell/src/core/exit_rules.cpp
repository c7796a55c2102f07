#include "exit_rules.hpp"

#include "helpers.hpp"

namespace sorvi_desktop {

void handle_run_event(const moldura::App& app, moldura::RunEvent& event)
{
    if (event.kind() != moldura::RunEvent::Kind::ExitRequested)
        return;
    // The program's own requests (the quit after the page agreed, a restart) carry a code and are never
    // refused.
    if (event.exit_code())
        return;
    if (!app.window(WORKSPACE_LABEL))
        return;
    event.prevent_exit();
    bring_control_forward(app);
}

void handle_control_window_event(
    const moldura::App& app, const moldura::Window& control, moldura::WindowEvent& event)
{
    if (event.kind() != moldura::WindowEvent::Kind::CloseRequested)
        return;
    if (!app.window(WORKSPACE_LABEL))
        return;
    event.prevent_close();
    // Hidden, it is still one of the shell's windows: when the workspace goes later, the program runs on.
    control.hide();
}

} // namespace sorvi_desktop
