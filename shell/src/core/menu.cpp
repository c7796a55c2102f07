#include "menu.hpp"

#include "helpers.hpp"

#include <moldura/opener.hpp>

#include <utility>

namespace sorvi_desktop {

std::vector<moldura::MenuItem> app_menu_items()
{
    return {
        { std::string(menu_items::show), "Sorvi e atualizações…", "" },
        { std::string(menu_items::devices), "Aplicativos conectados…", "" },
        { std::string(menu_items::quit), "Sair da Sorvi", std::string(QUIT_ACCELERATOR) },
    };
}

moldura::Menu build_app_submenu(std::vector<moldura::MenuItem> items)
{
    return moldura::Menu { std::string(APP_MENU_TITLE), std::move(items) };
}

namespace {

// On the user-interface thread, so `devices` only starts the browser's launcher.
void handle_menu_event(const moldura::App& app, const std::string& item_id, const QuitTask& quit_task)
{
    if (item_id == menu_items::show) {
        bring_control_forward(app);
        return;
    }
    if (item_id == menu_items::devices) {
        // Not waited for on this thread, which draws every window: the menu has nowhere to say a failure,
        // and the command open_devices reports it.
        moldura::open_in_browser_detached(devices_page_address());
        return;
    }
    if (item_id == menu_items::quit && quit_task) {
        // Not awaited and not kept: every choice starts a task of its own, with its own handle.
        moldura::App owned = app;
        app.spawn(quit_task(std::move(owned)));
    }
}

} // namespace

moldura::MenuListener make_menu_listener(QuitTask quit_task)
{
    return [quit_task = std::move(quit_task)](const moldura::App& app, const std::string& item_id) {
        handle_menu_event(app, item_id, quit_task);
    };
}

} // namespace sorvi_desktop
