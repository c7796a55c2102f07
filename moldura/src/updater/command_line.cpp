#include "command_line.hpp"

#include <cstddef>

namespace moldura::updater {

std::string quote_argument(std::string_view argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);

    // Backslashes are literal except in front of a quotation mark, where each pair gives one backslash: a run
    // before a quotation mark of the argument, or before the closing one, is doubled.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        quoted.push_back(c);
        backslashes = 0;
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string command_line(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty())
            line.push_back(' ');
        line += quote_argument(argument);
    }
    return line;
}

} // namespace moldura::updater
