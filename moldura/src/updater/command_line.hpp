#pragma once

// The installer's command line: ready arguments joined so that the installer's own parser (CommandLineToArgvW
// and the C runtime, which agree on these rules) gives back exactly the same arguments.

#include <string>
#include <string_view>
#include <vector>

namespace moldura::updater {

// One argument as it must appear on a command line; UTF-8 in and out, only ASCII characters are special.
std::string quote_argument(std::string_view argument);

// The arguments after the program's name, each quoted, separated by one blank.
std::string command_line(const std::vector<std::string>& arguments);

} // namespace moldura::updater
