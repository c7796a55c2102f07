#pragma once

// The access data of the program: the permission manifests of the shell's built-in plugins and the command
// table that the capability `control` (shell/capabilities/control.json) resolves to.

#include <moldura/permissions.hpp>

#include <expected>
#include <string>
#include <vector>

namespace sorvi_desktop {

// The twelve manifests, in byte order of their plugin keys; built on first use, never changed.
const std::vector<moldura::PermissionManifest>& builtin_manifests();

// The manifests and the resolved command table of the capability `control`. Fails only if the capability file
// compiled into the program names something the manifests do not have or holds a pattern that does not
// compile.
std::expected<moldura::PermissionData, std::string> build_permission_data();

} // namespace sorvi_desktop
