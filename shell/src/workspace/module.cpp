#include "module.hpp"

#include "close_triggers.hpp"

namespace sorvi_desktop {

Module workspace_module()
{
    return Module { { as_task("prepare_restart", prepare_restart) }, {} };
}

} // namespace sorvi_desktop
