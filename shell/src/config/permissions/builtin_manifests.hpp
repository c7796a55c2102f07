#pragma once

// The permission manifests of the shell's built-in plugins: the vocabulary the capabilities are written in.
// The configuration compiler resolves the capabilities against them; the program carries them beside the
// result.

#include <moldura/permissions.hpp>

#include <vector>

namespace sorvi_desktop {

// The twelve manifests, in byte order of their plugin keys; built on first use, never changed.
const std::vector<moldura::PermissionManifest>& builtin_manifests();

} // namespace sorvi_desktop
