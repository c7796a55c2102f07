#pragma once

// The workspace's page script and the two texts the shell evaluates in its pages. The script goes in front of
// each call unchanged: it returns at once where the page has it already and defines it where it does not.

#include "init_script_text.hpp"

#include <string>
#include <string_view>

namespace sorvi_desktop {

// The script as stored in workspace/init_script.js, CR LF line ends, ending with a line break.
inline constexpr std::string_view INIT_SCRIPT = init_script_text;

// INIT_SCRIPT, a line feed, then the close challenge's call with the nonce as a JSON string.
std::string REQUEST_CLOSE_SCRIPT(std::string_view nonce);

// INIT_SCRIPT, a line feed, then the update notice's call.
std::string SHOW_UPDATE_SCRIPT();

} // namespace sorvi_desktop
