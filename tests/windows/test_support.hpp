#pragma once

// Small helpers shared by the Windows tests.

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A file in the test executable's own folder, where the build puts the helper executables.
inline std::filesystem::path beside_test(const wchar_t* name)
{
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    return std::filesystem::path(own).parent_path() / name;
}

// A deadline in milliseconds, stretched by SORVI_TEST_TIME_SCALE for a slow machine.
inline DWORD scaled_ms(DWORD milliseconds)
{
    wchar_t value[32] = {};
    const DWORD length = GetEnvironmentVariableW(L"SORVI_TEST_TIME_SCALE", value, 32);
    const double scale = length == 0 || length >= 32 ? 1.0 : _wtof(value);
    return scale > 1.0 ? static_cast<DWORD>(milliseconds * scale) : milliseconds;
}

inline std::wstring wide(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring units(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), units.data(), size);
    return units;
}

inline std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    bytes.pop_back();
    return bytes;
}

// Starts a program of the test folder with the given command line and waits for its exit code; with a file
// named, the program's standard error goes to it. The minute's wait (scaled) only keeps a broken program from
// hanging the run.
inline DWORD run_and_wait(
    const wchar_t* name, const std::wstring& arguments, const std::filesystem::path& errors = {})
{
    const auto program = beside_test(name);
    std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    HANDLE error_file = INVALID_HANDLE_VALUE;
    if (!errors.empty()) {
        SECURITY_ATTRIBUTES inherited { sizeof inherited, nullptr, TRUE };
        error_file = CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (error_file == INVALID_HANDLE_VALUE)
            return 3000 + GetLastError();
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = error_file;
    }
    PROCESS_INFORMATION process {};
    const BOOL created = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr,
        error_file != INVALID_HANDLE_VALUE, 0, nullptr, nullptr, &startup, &process);
    const DWORD create_error = GetLastError();
    if (error_file != INVALID_HANDLE_VALUE)
        CloseHandle(error_file);
    if (!created)
        return 1000 + create_error;
    DWORD code = 2000;
    if (WaitForSingleObject(process.hProcess, scaled_ms(60000)) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// The RGBA pixels an icon was made from, carried as a resource of the test executable.
inline std::vector<std::uint8_t> source_pixels(int resource)
{
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resource), MAKEINTRESOURCEW(10)); // RT_RCDATA
    if (!found)
        return {};
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
    return { bytes, bytes + SizeofResource(module, found) };
}

} // namespace test_support
