/*
 * Joins the core's commands with the workspace's and then the account's into one table, moving
 * each module's entries onto its end.
 */
#include "program_commands.hpp"

#include "workspace/module.hpp"

#include <iterator>
#include <utility>

namespace sorvi_desktop {

Commands program_commands(AccountServices services)
{
    auto commands = core_commands();
    auto add = [&commands](Commands module) {
        std::move(module.begin(), module.end(), std::back_inserter(commands));
    };
    add(workspace_commands());
    add(account_commands(std::move(services)));
    return commands;
}

} // namespace sorvi_desktop
