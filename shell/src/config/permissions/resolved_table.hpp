#pragma once

// The command tables of the capabilities that the configuration lists, resolved by the configuration compiler
// when the program was built and carried as constant data.

#include <moldura/permissions.hpp>

#include <span>

namespace sorvi_desktop {

std::span<const moldura::ResolvedCommandData> resolved_commands();
std::span<const moldura::ResolvedCommandData> denied_commands();

} // namespace sorvi_desktop
