/*
 * Builds the program's access data. Each built-in manifest is stored under its plugin key. The
 * resolved and denied command tables are then compiled from the constant data. The first table
 * that fails to compile ends the build with its error, prefixed by the table's name.
 */
#include "permission_data.hpp"

#include "builtin_manifests.hpp"
#include "resolved_table.hpp"

#include <utility>

namespace sorvi_desktop {

std::expected<moldura::PermissionData, std::string> build_permission_data()
{
    moldura::PermissionData data;
    for (const auto& manifest : builtin_manifests())
        data.manifests.emplace(manifest.key, manifest);

    auto resolved = moldura::build_command_table(resolved_commands());
    if (!resolved)
        return std::unexpected("the resolved command table: " + resolved.error());
    auto denied = moldura::build_command_table(denied_commands());
    if (!denied)
        return std::unexpected("the denied command table: " + denied.error());
    // Moved in only once both tables compiled; on a failure the partly filled data is dropped with
    // the local.
    data.resolved = std::move(*resolved);
    data.denied = std::move(*denied);
    return data;
}

} // namespace sorvi_desktop
