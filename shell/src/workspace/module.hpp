#pragma once

#include "core/dispatch.hpp"

namespace sorvi_desktop {

// What the workspace adds to the program's commands: the task command prepare_restart.
Commands workspace_commands();

} // namespace sorvi_desktop
