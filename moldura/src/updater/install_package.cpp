// On Linux an update is the new program file itself: it is staged beside the running program, takes its
// place, and the restart that follows starts it.

#include "plugin_parts.hpp"

#include <moldura/updater_messages.hpp>

namespace moldura::updater {

namespace {

std::expected<std::filesystem::path, std::string> program_file_of(
    const std::optional<std::filesystem::path>& program_file)
{
    if (program_file)
        return replaceable_program_file(*program_file);
    auto program = running_program_file();
    if (!program)
        return std::unexpected(program.error());
    return replaceable_program_file(*program);
}

} // namespace

std::expected<std::filesystem::path, std::string> install_destination(
    const PluginOptions& options, const Update&)
{
    return program_file_of(options.program_file);
}

void remove_leftovers(const PluginOptions& options)
{
    if (auto program = program_file_of(options.program_file))
        remove_leftover_staged_files(*program);
}

std::expected<void, std::string> install_package(
    const VerifiedPackage& package, const std::optional<std::filesystem::path>& program_file)
{
    if (!package.file)
        return std::unexpected(std::string(messages::package_unknown));
    auto program = program_file_of(program_file);
    if (!program)
        return std::unexpected(program.error());
    return replace_program_file(*program, *package.file);
}

} // namespace moldura::updater
