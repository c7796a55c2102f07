// The program's menus: a menu bar at the top of every window, its accelerators in the window's own group.

#include "accelerator.hpp"
#include "backend_state.hpp"

#include <string>

namespace moldura::gtk {

namespace {

void on_item_activated(GtkMenuItem* item, gpointer data)
{
    auto& backend = *static_cast<BackendState*>(data);
    // A copy: the host may replace the menus, and this item with them, while it handles the choice.
    std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "moldura-item"));
    if (backend.host && !backend.tearing_down)
        backend.host->menu_chosen(id);
}

GtkWidget* make_item(BackendState& backend, GtkAccelGroup* accelerators, const MenuItem& entry)
{
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    g_object_set_data_full(G_OBJECT(item), "moldura-item", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), &backend);
    if (auto accelerator = parse_accelerator(entry.accelerator)) {
        gtk_widget_add_accelerator(
            item, "activate", accelerators, accelerator->key, accelerator->modifiers, GTK_ACCEL_VISIBLE);
    }
    return item;
}

} // namespace

void rebuild_menu_bar(ProgramWindow& window)
{
    if (window.menu_bar) {
        gtk_widget_destroy(window.menu_bar);
        window.menu_bar = nullptr;
    }
    auto& backend = *window.backend;
    if (backend.menus.empty())
        return;
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& menu : backend.menus) {
        GtkWidget* top = gtk_menu_item_new_with_label(menu.title.c_str());
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(submenu), window.accelerators.get());
        for (const auto& entry : menu.items)
            gtk_menu_shell_append(
                GTK_MENU_SHELL(submenu), make_item(backend, window.accelerators.get(), entry));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    gtk_box_pack_start(GTK_BOX(window.box), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(window.box), bar, 0);
    gtk_widget_show_all(bar);
    window.menu_bar = bar;
}

} // namespace moldura::gtk
