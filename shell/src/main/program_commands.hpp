#pragma once

// The program's one command table: the core's commands, then the workspace's, then the account's. The program
// and its tests take it from here.

#include "account/account_module.hpp"
#include "core/dispatch.hpp"

namespace sorvi_desktop {

// The account's commands reach the system browser, the workspace window and the clock through `services`.
Commands program_commands(AccountServices services = account_services());

} // namespace sorvi_desktop
