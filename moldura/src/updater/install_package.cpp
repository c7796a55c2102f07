// On Linux an update is the new program file itself: it takes the running program's place, and the restart
// that follows starts it.

#include "plugin_parts.hpp"

namespace moldura::updater {

std::expected<void, std::string> install_package(
    const VerifiedPackage& package, const std::optional<std::filesystem::path>& program_file)
{
    if (program_file)
        return replace_program_file(*program_file, package.bytes);
    auto program = running_program_file();
    if (!program)
        return std::unexpected(program.error());
    return replace_program_file(*program, package.bytes);
}

} // namespace moldura::updater
