#include "setup.hpp"

#include "exit_rules.hpp"
#include "helpers.hpp"
#include "menu.hpp"

namespace sorvi_desktop {

std::optional<moldura::Window> control_window(const moldura::App& app)
{
    return app.window(CONTROL_LABEL);
}

std::expected<void, std::string> setup_app(const moldura::App& app)
{
    auto submenu = build_app_submenu(app_menu_items());
    // The shell shows the application menu in every window, those created later included.
    app.set_menu({ std::move(submenu) });

    auto control = control_window(app);
    if (!control)
        return {};
    control->on_window_event([app, window = *control](moldura::WindowEvent& event) {
        handle_control_window_event(app, window, event);
    });
    return {};
}

} // namespace sorvi_desktop
