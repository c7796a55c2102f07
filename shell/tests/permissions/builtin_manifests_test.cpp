// The twelve manifests: their counts, their entries, their default sets and what the references into them
// designate.

#include "builtin_manifests.hpp"

#include <moldura/permission_resolution.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvi_desktop {
namespace {

using Strings = std::vector<std::string>;

// Turns a command name into its allow- entry identifier, for example set_as_app_menu into
// allow-set-as-app-menu.
std::string allow_entry(std::string_view command)
{
    std::string identifier = "allow-" + std::string(command);
    // The replacement starts at offset 6, just past the "allow-" prefix, so only the command part
    // is rewritten.
    std::replace(identifier.begin() + 6, identifier.end(), '_', '-');
    return identifier;
}

// Copies each builtin manifest into a table keyed by its manifest key, which is the form designate
// looks references up in.
moldura::ManifestTable manifest_table()
{
    moldura::ManifestTable table;
    for (const auto& manifest : builtin_manifests())
        table.emplace(manifest.key, manifest);
    return table;
}

TEST(BuiltinManifests, HaveTheCommandsEntriesAndDefaultSetsOfEachPlugin)
{
    // Expected sizes for each manifest, read by position in the order builtin_manifests returns
    // them.
    struct Count {
        std::string_view key;
        std::size_t commands;
        std::size_t entries;
        std::size_t default_members;
    };
    // Entries are twice the commands in every row, one allow and one deny each. Default members
    // may fall short of the commands, as in core:window with 28 of 79. core has no commands, only
    // nine members.
    const Count counts[] = {
        { "core", 0, 0, 9 },
        { "core:app", 16, 32, 8 },
        { "core:event", 4, 8, 4 },
        { "core:image", 5, 10, 5 },
        { "core:menu", 22, 44, 22 },
        { "core:path", 8, 16, 8 },
        { "core:resources", 1, 2, 1 },
        { "core:tray", 12, 24, 12 },
        { "core:webview", 18, 36, 4 },
        { "core:window", 79, 158, 28 },
        { "process", 2, 4, 2 },
        { "updater", 4, 8, 4 },
    };
    const auto& manifests = builtin_manifests();
    // Checked before the loop because counts is indexed by position and has exactly twelve rows.
    ASSERT_EQ(manifests.size(), 12u);

    std::size_t commands = 0, entries = 0, members = 0;
    for (std::size_t i = 0; i < manifests.size(); ++i) {
        const auto& manifest = manifests[i];
        SCOPED_TRACE(manifest.key);
        EXPECT_EQ(manifest.key, counts[i].key);
        EXPECT_EQ(manifest.commands.size(), counts[i].commands);
        EXPECT_EQ(manifest.entries.size(), counts[i].entries);
        ASSERT_TRUE(manifest.default_set);
        EXPECT_EQ(manifest.default_set->members.size(), counts[i].default_members);
        commands += manifest.commands.size();
        entries += manifest.entries.size();
        members += manifest.default_set->members.size();
    }
    // 171 commands is the same total the resolved-table test splits into 97 granted and 74
    // refused, and 342 entries is twice 171.
    EXPECT_EQ(commands, 171u);
    EXPECT_EQ(entries, 342u);
    EXPECT_EQ(members, 107u);
}

TEST(BuiltinManifests, GiveEveryCommandOneAllowAndOneDenyEntryAndNothingElse)
{
    for (const auto& manifest : builtin_manifests()) {
        SCOPED_TRACE(manifest.key);
        // No manifest defines named sets beyond its default set.
        EXPECT_TRUE(manifest.sets.empty());
        // Byte order of the names, with the shell-version command of core:app last.
        auto ordered = manifest.commands;
        if (manifest.key == "core:app") {
            // moldura_version sits after the sorted run, so it is removed before the order check.
            // adjacent_find then rules out duplicate names.
            ASSERT_EQ(ordered.back(), "moldura_version");
            ordered.pop_back();
        }
        EXPECT_TRUE(std::ranges::is_sorted(ordered));
        EXPECT_EQ(std::ranges::adjacent_find(ordered), ordered.end());

        for (const auto& command : manifest.commands) {
            SCOPED_TRACE(command);
            // Entry identifiers use hyphens where the command has underscores, for example
            // set_title gives allow-set-title and deny-set-title.
            std::string hyphens = command;
            std::ranges::replace(hyphens, '_', '-');
            const auto* allow = manifest.entry("allow-" + hyphens);
            const auto* deny = manifest.entry("deny-" + hyphens);
            ASSERT_NE(allow, nullptr);
            ASSERT_NE(deny, nullptr);
            EXPECT_EQ(allow->identifier, "allow-" + hyphens);
            // The allow entry lists the bare command, without the plugin prefix, and nothing else;
            // the deny entry mirrors this on its denied list.
            EXPECT_EQ(allow->commands_allowed, Strings { command });
            EXPECT_TRUE(allow->commands_denied.empty());
            EXPECT_EQ(deny->identifier, "deny-" + hyphens);
            EXPECT_TRUE(deny->commands_allowed.empty());
            EXPECT_EQ(deny->commands_denied, Strings { command });
            // Length caps: 29 characters for a command and 35 with the six-character allow-
            // prefix. The longest name, set_as_windows_menu_for_nsapp, has exactly 29.
            EXPECT_LE(command.size(), 29u);
            EXPECT_LE(allow->identifier.size(), 35u);
        }
        // Together with the loop finding both entries for each command, this rules out any entry
        // beyond the allow and deny pairs.
        EXPECT_EQ(manifest.entries.size(), 2 * manifest.commands.size());
    }

    auto table = manifest_table();
    // Spot checks of long names through the keyed table. moldura_version's entry must be
    // hyphenated, and its underscore form must not exist.
    EXPECT_NE(table.at("core:menu").entry("allow-set-as-windows-menu-for-nsapp"), nullptr);
    EXPECT_NE(table.at("core:menu").entry("deny-set-as-windows-menu-for-nsapp"), nullptr);
    EXPECT_NE(table.at("core:tray").entry("allow-set-show-menu-on-left-click"), nullptr);
    EXPECT_NE(table.at("core:window").entry("allow-set-visible-on-all-workspaces"), nullptr);
    EXPECT_NE(table.at("core:app").entry("allow-moldura-version"), nullptr);
    EXPECT_EQ(table.at("core:app").entry("allow-moldura_version"), nullptr);
}

TEST(BuiltinManifests, ListTheDefaultSetsInTheirOrder)
{
    // Every default set but that of core lists allow- entries, named here by their commands.
    const std::map<std::string, Strings> defaults = {
        { "core",
            { "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                "core:tray:default" } },
        { "core:app",
            { "version", "name", "moldura_version", "identifier", "bundle_type", "register_listener",
                "remove_listener", "supports_multiple_windows" } },
        { "core:event", { "listen", "unlisten", "emit", "emit_to" } },
        { "core:image", { "new", "from_bytes", "from_path", "rgba", "size" } },
        { "core:menu",
            { "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
                "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon" } },
        { "core:path",
            { "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                "is_absolute" } },
        { "core:resources", { "close" } },
        { "core:tray",
            { "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
                "set_show_menu_on_left_click" } },
        { "core:webview",
            { "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools" } },
        { "core:window",
            { "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
                "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
                "title", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
                "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
                "internal_toggle_maximize" } },
        { "process", { "exit", "restart" } },
        { "updater", { "check", "download", "install", "download_and_install" } },
    };
    // One expected list per manifest, so no manifest goes unchecked.
    ASSERT_EQ(defaults.size(), builtin_manifests().size());
    for (const auto& manifest : builtin_manifests()) {
        SCOPED_TRACE(manifest.key);
        ASSERT_TRUE(manifest.default_set);
        // Every default set has the identifier default and an empty description.
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_EQ(manifest.default_set->description, "");
        Strings expected = defaults.at(manifest.key);
        // core's members are references to other manifests' defaults and stay as written. The
        // other lists are command names and are mapped through allow_entry before a comparison
        // that includes order.
        if (manifest.key != "core")
            std::ranges::transform(expected, expected.begin(), allow_entry);
        EXPECT_EQ(manifest.default_set->members, expected);
        // Default sets only ever grant; a deny- member in any of them fails.
        for (const auto& member : manifest.default_set->members)
            EXPECT_FALSE(member.starts_with("deny-")) << member;
    }
}

TEST(BuiltinManifests, DefaultSetsLeaveOutOnlyTheseCommands)
{
    // Only these three manifests have default sets smaller than their command lists. Every other
    // manifest expects an empty missing list.
    const std::map<std::string, Strings> left_out = {
        { "core:app",
            { "app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers",
                "remove_data_store", "set_app_theme", "set_dock_visibility" } },
        { "core:webview",
            { "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
                "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
                "webview_hide", "webview_show" } },
        // Besides these, every command of core:window whose name begins with set_.
        { "core:window",
            { "center", "close", "create", "destroy", "hide", "maximize", "minimize",
                "request_user_attention", "show", "start_dragging", "start_resize_dragging",
                "toggle_maximize", "unmaximize", "unminimize" } },
    };
    for (const auto& manifest : builtin_manifests()) {
        SCOPED_TRACE(manifest.key);
        const auto& members = manifest.default_set->members;
        Strings missing;
        // A command counts as missing when its allow- identifier is absent from the default
        // members. missing keeps the manifest's command order, so the expected lists are written
        // in that order.
        for (const auto& command : manifest.commands) {
            if (std::ranges::find(members, allow_entry(command)) == members.end())
                missing.push_back(command);
        }
        Strings expected;
        if (auto found = left_out.find(manifest.key); found != left_out.end())
            expected = found->second;
        if (manifest.key == "core:window") {
            // In core:window all 37 set_ commands are missing, and they are erased before
            // comparing. The 79 commands less 28 defaults leave 51 missing, so 51 minus 37 gives
            // the 14 names listed.
            std::size_t setters
                = std::ranges::count_if(missing, [](const std::string& c) { return c.starts_with("set_"); });
            EXPECT_EQ(setters, 37u);
            EXPECT_EQ(std::ranges::count_if(
                          manifest.commands, [](const std::string& c) { return c.starts_with("set_"); }),
                37);
            std::erase_if(missing, [](const std::string& c) { return c.starts_with("set_"); });
        }
        EXPECT_EQ(missing, expected);
    }
}

TEST(CoreDefault, DesignatesTheNineModuleDefaultsMemberByMember)
{
    auto table = manifest_table();
    // Resolves core:default through its nine member references into full command names.
    auto designation = moldura::designate(table, "core:default");
    ASSERT_TRUE(designation) << designation.error().message;
    // 92 is the sum of the nine module defaults: 8+4+28+4+8+5+1+22+12.
    EXPECT_EQ(designation->allowed.size(), 92u);
    EXPECT_TRUE(designation->denied.empty());

    // Runs of one plugin in the order of core's members, with the commands of each run in its default set's
    // order.
    struct Run {
        std::string plugin;
        std::size_t commands;
    };
    std::vector<Run> runs;
    for (const auto& command : designation->allowed) {
        // Takes the plugin prefix up to and including the bar, so plugin:path|resolve_directory
        // gives plugin:path|. A name without a bar gives an empty prefix, since npos plus one
        // wraps to zero.
        auto plugin = command.substr(0, command.find('|') + 1);
        // A new run starts whenever the plugin changes, so a plugin split across two places would
        // show up as two runs and fail the count check.
        if (runs.empty() || runs.back().plugin != plugin)
            runs.push_back({ plugin, 0 });
        ++runs.back().commands;
    }
    // Same order as core's members, with each core:x reference appearing as the plugin:x| prefix.
    const Run expected[] = {
        { "plugin:path|", 8 },
        { "plugin:event|", 4 },
        { "plugin:window|", 28 },
        { "plugin:webview|", 4 },
        { "plugin:app|", 8 },
        { "plugin:image|", 5 },
        { "plugin:resources|", 1 },
        { "plugin:menu|", 22 },
        { "plugin:tray|", 12 },
    };
    ASSERT_EQ(runs.size(), std::size(expected));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].plugin, expected[i].plugin);
        EXPECT_EQ(runs[i].commands, expected[i].commands) << runs[i].plugin;
    }
    // The first and last names pin the order within the first and last runs.
    EXPECT_EQ(designation->allowed.front(), "plugin:path|resolve_directory");
    EXPECT_EQ(designation->allowed.back(), "plugin:tray|set_show_menu_on_left_click");
}

TEST(Designate, NamesACommandOnlyTogetherWithItsPlugin)
{
    struct Case {
        std::string_view reference;
        Strings allowed;
        Strings denied;
        // Set to false for references that must fail as UnknownPermission.
        bool known = true;
    };
    // A reference is a manifest key, a colon and a set or entry name. The same entry name under
    // different keys designates different commands, as allow-set-title does for tray and window.
    // Among the unknown cases, core has no entries of its own, allow-exit-app is no entry name,
    // and underscores are not accepted where entries use hyphens.
    const Case cases[] = {
        { "process:allow-restart", { "plugin:process|restart" }, {} },
        { "process:allow-exit", { "plugin:process|exit" }, {} },
        { "process:default", { "plugin:process|exit", "plugin:process|restart" }, {} },
        { "core:app:allow-exit", { "plugin:app|exit" }, {} },
        { "core:resources:allow-close", { "plugin:resources|close" }, {} },
        { "core:window:allow-close", { "plugin:window|close" }, {} },
        { "core:window:deny-close", {}, { "plugin:window|close" } },
        { "core:tray:allow-set-title", { "plugin:tray|set_title" }, {} },
        { "core:window:allow-set-title", { "plugin:window|set_title" }, {} },
        { "core:menu:allow-set-icon", { "plugin:menu|set_icon" }, {} },
        { "core:image:allow-new", { "plugin:image|new" }, {} },
        { "updater:default",
            { "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                "plugin:updater|download_and_install" },
            {} },
        { "core:app:default",
            { "plugin:app|version", "plugin:app|name", "plugin:app|moldura_version", "plugin:app|identifier",
                "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
                "plugin:app|supports_multiple_windows" },
            {} },
        { "core:allow-exit", {}, {}, false },
        { "process:allow-exit-app", {}, {}, false },
        { "process:allow_restart", {}, {}, false },
    };
    auto table = manifest_table();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        auto designation = moldura::designate(table, c.reference);
        if (!c.known) {
            ASSERT_FALSE(designation);
            // Only the kind of error is checked, not its message.
            EXPECT_EQ(designation.error().kind, moldura::ResolutionError::Kind::UnknownPermission);
            continue;
        }
        ASSERT_TRUE(designation) << designation.error().message;
        EXPECT_EQ(designation->allowed, c.allowed);
        EXPECT_EQ(designation->denied, c.denied);
    }
}

} // namespace
} // namespace sorvi_desktop
