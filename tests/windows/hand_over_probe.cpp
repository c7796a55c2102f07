// Hands over to the stand-in installer beside it, as the updater does. The hand-over ends this process with
// exit code 0; exit code 5 means that the installer could not be started.

#include "installer_cases.hpp"
#include "launch_installer.hpp"

#include <windows.h>

#include <filesystem>

int main()
{
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    const auto installer = std::filesystem::path(own).parent_path() / L"stand_in_installer.exe";
    [[maybe_unused]] const auto failure
        = moldura::updater::launch_installer(installer, installer_cases::hand_over_arguments);
    return 5;
}
