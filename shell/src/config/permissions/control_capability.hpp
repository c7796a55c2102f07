#pragma once

#include <string_view>

namespace sorvi_desktop {

// The text of shell/capabilities/control.json as it was when the program was built.
std::string_view control_capability_json();

} // namespace sorvi_desktop
