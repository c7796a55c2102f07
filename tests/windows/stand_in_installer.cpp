// Stands in for a downloaded installer: writes the arguments it was started with, as Windows parses its
// command line, to the file the test names (each argument in UTF-8 followed by a zero byte), and its whole
// command line in UTF-8 to a second file where the test names one; then sets the test's event.

#include "installer_cases.hpp"

#include <windows.h>

#include <shellapi.h>

#include <fstream>
#include <string>

namespace {

std::wstring variable(const wchar_t* name)
{
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return length == 0 || length >= MAX_PATH * 2 ? std::wstring() : std::wstring(value, length);
}

std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    return bytes; // keeps the terminating zero as the separator
}

} // namespace

int main()
{
    const auto record = variable(installer_cases::record_variable);
    const auto done = variable(installer_cases::done_variable);
    if (record.empty() || done.empty())
        return 2;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return 3;
    {
        std::ofstream out(record.c_str(), std::ios::binary);
        for (int i = 1; i < count; ++i)
            out << utf8(arguments[i]);
    }
    LocalFree(arguments);
    if (const auto line_record = variable(installer_cases::command_line_variable); !line_record.empty()) {
        std::ofstream out(line_record.c_str(), std::ios::binary);
        out << utf8(GetCommandLineW());
    }
    const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, done.c_str());
    if (!event)
        return 4;
    SetEvent(event);
    CloseHandle(event);
    return 0;
}
