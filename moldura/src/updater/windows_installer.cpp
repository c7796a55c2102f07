// The command that hands over to a Windows installer. Portable, so that it is tested wherever the program is
// built.

#include <moldura/updater_messages.hpp>
#include <moldura/updater_windows.hpp>

#include "command_line.hpp"

#include <algorithm>
#include <cctype>

namespace moldura::updater {

namespace {

// A Windows Installer property's value in quotes, where a quote inside is written twice.
std::string property_value(std::string_view value)
{
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void add(std::string& parameters, std::string_view parameter)
{
    if (!parameters.empty())
        parameters += ' ';
    parameters += parameter;
}

InstallerCommand nsis_command(std::string_view package_path, InstallMode mode, RestartAfterInstall restart,
    std::span<const std::string> program_arguments)
{
    InstallerCommand command { std::string(package_path), {} };
    if (mode == InstallMode::Passive)
        add(command.parameters, "/P");
    else if (mode == InstallMode::Quiet)
        add(command.parameters, "/S");
    add(command.parameters, "/UPDATE");
    if (restart == RestartAfterInstall::Yes) {
        add(command.parameters, "/R");
        // The installer takes everything after /ARGS as the program's own command line.
        add(command.parameters, "/ARGS");
        if (!program_arguments.empty())
            add(command.parameters, command_line({ program_arguments.begin(), program_arguments.end() }));
    }
    return command;
}

InstallerCommand msi_command(std::string_view package_path, InstallMode mode, RestartAfterInstall restart,
    std::span<const std::string> program_arguments)
{
    InstallerCommand command { "msiexec.exe", {} };
    add(command.parameters, "/i");
    add(command.parameters, quote_argument(package_path));
    switch (mode) {
    case InstallMode::Passive:
        add(command.parameters, "/passive");
        break;
    case InstallMode::BasicUi:
        add(command.parameters, "/qb");
        break;
    case InstallMode::Quiet:
        add(command.parameters, "/quiet");
        break;
    }
    // Windows Installer asks before it restarts the system, in every mode: work left open is never lost.
    add(command.parameters, "/promptrestart");
    if (restart == RestartAfterInstall::Yes) {
        add(command.parameters, "AUTOLAUNCHAPP=True");
        add(command.parameters,
            "LAUNCHAPPARGS="
                + property_value(command_line({ program_arguments.begin(), program_arguments.end() })));
    }
    return command;
}

} // namespace

std::expected<InstallerKind, std::string> installer_kind_of(std::string_view file_name)
{
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos)
        return std::unexpected(std::string(messages::installer_kind_unknown));
    std::string extension(file_name.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension == "exe")
        return InstallerKind::Nsis;
    if (extension == "msi")
        return InstallerKind::Msi;
    return std::unexpected(std::string(messages::installer_kind_unknown));
}

InstallerCommand windows_installer_command(InstallerKind kind, std::string_view package_path,
    InstallMode mode, RestartAfterInstall restart, std::span<const std::string> program_arguments)
{
    if (kind == InstallerKind::Msi)
        return msi_command(package_path, mode, restart, program_arguments);
    return nsis_command(package_path, mode, restart, program_arguments);
}

} // namespace moldura::updater
