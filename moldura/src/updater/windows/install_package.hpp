#pragma once

// The Windows install of an update: the verified installer file is handed over, and this process ends.

#include <moldura/updater_windows.hpp>

#include <filesystem>
#include <span>
#include <string>

namespace moldura::updater {

// Starts the installer in the given mode through the shell ("open"): an ".exe" file itself, an ".msi" package
// through msiexec; the name tells which, so the file must keep its package's extension. Only a file whose
// signature has been verified may be handed in. Once the installer has started the process ends with exit
// code 0; the function returns only when nothing was started, with the sentence to show, and the process goes
// on.
[[nodiscard]] std::string install_windows_package(const std::filesystem::path& installer, InstallMode mode,
    RestartAfterInstall restart, std::span<const std::string> program_arguments);

} // namespace moldura::updater
