#pragma once

#include "main/startup.hpp"

namespace sorvi_desktop {

// What the workspace adds to the program: the task command prepare_restart.
Module workspace_module();

} // namespace sorvi_desktop
