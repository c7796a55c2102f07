#pragma once

// When the program may end, and what closing the control window means. Both decide inside the event's
// delivery: a refusal counts only before they return.

#include <moldura/app.hpp>

namespace sorvi_desktop {

// The run callback: an exit request the shell raises by itself (one without a code) is refused while a
// workspace window exists, and the control window comes forward; a request that carries a code always goes
// on.
void handle_run_event(const moldura::App& app, moldura::RunEvent& event);

// The control window's listener: while a workspace window exists its close is refused and it is only hidden.
void handle_control_window_event(
    const moldura::App& app, const moldura::Window& control, moldura::WindowEvent& event);

} // namespace sorvi_desktop
