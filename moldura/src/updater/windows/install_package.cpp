#include "install_package.hpp"

#include "launch_installer.hpp"

#include <moldura/updater_messages.hpp>

#include <cstdio>
#include <system_error>

namespace moldura::updater {

namespace {

std::string utf8(const std::filesystem::path& path)
{
    const auto units = path.u8string();
    return { units.begin(), units.end() };
}

} // namespace

std::string install_windows_package(const std::filesystem::path& installer, InstallMode mode,
    RestartAfterInstall restart, std::span<const std::string> program_arguments)
{
    const auto kind = installer_kind_of(utf8(installer.filename()));
    if (!kind)
        return kind.error();
    // msiexec starts even without its package and then shows its own error; a file that is gone (a failed
    // check removes it) must start nothing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(installer, error))
        return std::string(messages::install_failed);
    const auto command = windows_installer_command(*kind, utf8(installer), mode, restart, program_arguments);
    const auto failure = launch_installer_command_line(
        std::filesystem::path(std::u8string(command.file.begin(), command.file.end())), command.parameters);
    // The page shows the one sentence; why the shell refused goes to the log.
    std::fprintf(stderr, "moldura updater: the installer %s was not started: %s (code %lu)\n",
        utf8(installer).c_str(), failure.detail.c_str(), static_cast<unsigned long>(failure.system_code));
    return std::string(messages::install_failed);
}

} // namespace moldura::updater
