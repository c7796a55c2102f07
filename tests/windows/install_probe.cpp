// Installs an update's installer file as the updater's Windows install does: install_probe MODE RESTART FILE
// [PROGRAM ARGUMENTS...], MODE one of passive, basicUi, quiet and RESTART yes or no. What ShellExecuteW
// receives is recorded (see installer_cases.hpp) and then passed on to it, with the stand-in msiexec.exe
// beside the probe in place of the system's. The install ends this process with exit code 0; exit code 5
// means that it refused or failed, 2 a wrong call of the probe.

#include "import_hook.hpp"
#include "install_package.hpp"
#include "installer_cases.hpp"
#include "test_support.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using test_support::utf8;
using ShellExecuteFunction = decltype(&ShellExecuteW);

test_support::ImportHook* shell_execute_hook = nullptr;

void write_field(std::ofstream& out, const wchar_t* text)
{
    if (!text) {
        out << installer_cases::null_field;
        return;
    }
    out << installer_cases::text_field << utf8(text) << '\0';
}

HINSTANCE WINAPI recording_shell_execute(
    HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show)
{
    wchar_t record[MAX_PATH * 2] = {};
    if (GetEnvironmentVariableW(installer_cases::shell_execute_variable, record, MAX_PATH * 2) != 0) {
        std::ofstream out(record, std::ios::binary);
        write_field(out, verb);
        write_field(out, file);
        write_field(out, parameters);
        write_field(out, directory);
        out << std::to_string(show) << '\0';
    }
    wchar_t refusal[16] = {};
    if (GetEnvironmentVariableW(installer_cases::shell_refusal_variable, refusal, 16) != 0)
        return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(_wtoi(refusal)));
    std::wstring started = file ? file : L"";
    if (_wcsicmp(started.c_str(), L"msiexec.exe") == 0) {
        wchar_t own[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, own, MAX_PATH);
        started = (std::filesystem::path(own).parent_path() / L"msiexec.exe").wstring();
    }
    return shell_execute_hook->original<ShellExecuteFunction>()(
        window, verb, file ? started.c_str() : nullptr, parameters, directory, show);
}

std::optional<moldura::updater::InstallMode> mode_named(const std::string& name)
{
    using moldura::updater::InstallMode;
    if (name == "passive")
        return InstallMode::Passive;
    if (name == "basicUi")
        return InstallMode::BasicUi;
    if (name == "quiet")
        return InstallMode::Quiet;
    return std::nullopt;
}

} // namespace

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 4)
        return 2;
    const auto mode = mode_named(utf8(arguments[1]));
    const std::string restart = utf8(arguments[2]);
    if (!mode || (restart != "yes" && restart != "no"))
        return 2;
    const std::filesystem::path installer(arguments[3]);
    std::vector<std::string> program_arguments;
    for (int i = 4; i < count; ++i)
        program_arguments.push_back(utf8(arguments[i]));
    LocalFree(arguments);

    test_support::ImportHook hook(
        "shell32.dll", "ShellExecuteW", reinterpret_cast<const void*>(&recording_shell_execute));
    if (!hook.installed())
        return 2;
    shell_execute_hook = &hook;
    const auto failure = moldura::updater::install_windows_package(installer, *mode,
        restart == "yes" ? moldura::updater::RestartAfterInstall::Yes
                         : moldura::updater::RestartAfterInstall::No,
        program_arguments);
    std::fputs((failure + "\n").c_str(), stderr);
    return 5;
}
