#pragma once

// The access data of the program: the permission manifests of the shell's built-in plugins and the command
// tables that the capability `control` (shell/capabilities/control.json) resolved to when the program was
// built.

#include <moldura/permissions.hpp>

#include <expected>
#include <string>

namespace sorvi_desktop {

// Compiles the patterns of the resolved tables; fails only when one does not compile, which the configuration
// compiler has already ruled out.
std::expected<moldura::PermissionData, std::string> build_permission_data();

} // namespace sorvi_desktop
