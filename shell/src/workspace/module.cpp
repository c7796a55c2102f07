/*
 * Lists the workspace's one command, prepare_restart, run through as_task.
 */
#include "module.hpp"

#include "close_triggers.hpp"

namespace sorvi_desktop {

Commands workspace_commands()
{
    return { as_task("prepare_restart", prepare_restart) };
}

} // namespace sorvi_desktop
