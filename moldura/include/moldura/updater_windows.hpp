#pragma once

// The hand-over to a Windows installer: which kind an update brings, and the command that starts it. Kept
// apart from the rest of the updater so that the Windows forms build without its libraries.

#include <moldura/context.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace moldura::updater {

// How the Windows installer runs; the configuration carries it, checked when the program was built.
using InstallMode = UpdaterSettings::InstallMode;

// The Windows installers an update can bring.
enum class InstallerKind {
    Nsis, // an installer program, ".exe"
    Msi, // a Windows Installer package, ".msi", run through msiexec
};

std::expected<InstallerKind, std::string> installer_kind_of(std::string_view file_name);

enum class RestartAfterInstall {
    No,
    Yes,
};

// What ShellExecuteW opens: a file and its parameters as one command-line text.
struct InstallerCommand {
    std::string file;
    std::string parameters;
};

InstallerCommand windows_installer_command(InstallerKind, std::string_view package_path, InstallMode,
    RestartAfterInstall, std::span<const std::string> program_arguments);

} // namespace moldura::updater
