#pragma once

// The hand-over to a downloaded installer: start it, then end this process so that the installer can replace
// it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moldura::updater {

struct InstallerFailure {
    std::string detail;
    std::uint32_t system_code = 0;
};

// Starts the installer through the shell with the verb "open" and the ready arguments (UTF-8). Once it has
// been started the process ends here with exit code 0; the function returns only when the installer could not
// be started, and the process goes on.
[[nodiscard]] InstallerFailure launch_installer(
    const std::filesystem::path& installer, const std::vector<std::string>& arguments);
// The same with the parameters already joined into one command-line text, as windows_installer_command gives
// them.
[[nodiscard]] InstallerFailure launch_installer_command_line(
    const std::filesystem::path& installer, std::string_view command_line_text);

} // namespace moldura::updater
