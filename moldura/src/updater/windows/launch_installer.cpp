/*
 * Starts a downloaded installer through ShellExecuteW and, once the shell reports success, ends
 * this process with exit code 0; only a refusal returns, carrying the shell's code.
 */
#include "launch_installer.hpp"

#include "command_line.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <string_view>

namespace moldura::updater {

namespace {

std::wstring wide(std::string_view text)
{
    if (text.empty())
        return {};
    // Two passes: the first asks for the UTF-16 length, the second converts into a string of
    // exactly that size.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring units(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), units.data(), size);
    return units;
}

} // namespace

InstallerFailure launch_installer(
    const std::filesystem::path& installer, const std::vector<std::string>& arguments)
{
    return launch_installer_command_line(installer, command_line(arguments));
}

InstallerFailure launch_installer_command_line(
    const std::filesystem::path& installer, std::string_view command_line_text)
{
    const auto parameters = wide(command_line_text);
    // The shell may hand the file to an extension that needs COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto started = reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, L"open", installer.c_str(),
        parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOWNORMAL));
    // Each successful CoInitializeEx, including one that finds COM already set up, must be
    // balanced; a failed one must not be.
    if (SUCCEEDED(com))
        CoUninitialize();
    // Values up to 32 are the shell's error codes.
    if (started <= 32)
        return { "ShellExecuteW could not start the installer", static_cast<std::uint32_t>(started) };
    // Ends at once with code 0 and never returns, so the installer can replace the program's
    // files.
    ExitProcess(0);
}

} // namespace moldura::updater
