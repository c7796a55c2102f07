// The installer hand-over: the command line that Windows parses back into the same arguments, and a real
// start of a stand-in installer through the shell, after which the handing-over process ends with code 0.

#include "command_line.hpp"
#include "installer_cases.hpp"
#include "launch_installer.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using test_support::beside_test;
using test_support::utf8;
using test_support::wide;

std::vector<std::string> parsed_by_windows(const std::vector<std::string>& arguments)
{
    const auto line = wide("C:\\installer.exe " + moldura::updater::command_line(arguments));
    int count = 0;
    wchar_t** parsed = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::string> result;
    for (int i = 1; i < count; ++i)
        result.push_back(utf8(parsed[i]));
    LocalFree(parsed);
    return result;
}

TEST(InstallerCommandLine, WindowsParsesBackTheSameArguments)
{
    const std::vector<std::vector<std::string>> cases = {
        { "/P", "/UPDATE" },
        { "/i", "C:\\Users\\Ana Maria\\AppData\\Local\\Temp\\Sorvi 0.3.1.msi", "/passive", "/promptrestart" },
        { "plain", "", "two words", "" },
        { "\"", "\"\"", "a\"b", "\"quoted\"" },
        { "\\", "\\\\", "a\\b", "a\\\\b", "a\\\"b", "a\\\\\"b", "end\\", "end\\\\", "spaced end\\ " },
        { "C:\\path with space\\", "\\\\server\\share\\x.exe" },
        { "tab\there", "line\nbreak", "vertical\vtab", "  leading", "trailing  " },
        { "LAUNCHAPPARGS=--flag \"x y\"", "AUTOLAUNCHAPP=True" },
        installer_cases::hand_over_arguments,
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(moldura::updater::command_line(arguments));
        EXPECT_EQ(parsed_by_windows(arguments), arguments);
    }
}

TEST(InstallerHandOver, StartsTheInstallerWithItsArgumentsAndEndsWithCodeZero)
{
    const auto record = beside_test(L"stand_in_arguments.bin");
    std::filesystem::remove(record);
    const std::wstring event_name = L"sorvi-stand-in-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(done, nullptr);
    SetEnvironmentVariableW(installer_cases::record_variable, record.c_str());
    SetEnvironmentVariableW(installer_cases::done_variable, event_name.c_str());

    const DWORD code = test_support::run_and_wait(L"hand_over_probe.exe", L"");
    EXPECT_EQ(code, 0u) << "5: the installer could not be started";
    ASSERT_EQ(WaitForSingleObject(done, 60000), WAIT_OBJECT_0) << "the stand-in installer did not run";
    CloseHandle(done);

    std::ifstream in(record, std::ios::binary);
    const std::string bytes { std::istreambuf_iterator<char>(in), {} };
    std::vector<std::string> received;
    for (std::size_t start = 0; start < bytes.size();) {
        const auto end = bytes.find('\0', start);
        ASSERT_NE(end, std::string::npos);
        received.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(received, installer_cases::hand_over_arguments);
}

TEST(InstallerHandOver, AMissingInstallerIsReportedAndTheProcessGoesOn)
{
    const auto failure = moldura::updater::launch_installer(beside_test(L"no_such_installer.exe"), { "/P" });
    EXPECT_EQ(failure.system_code, static_cast<std::uint32_t>(SE_ERR_FNF));
    EXPECT_FALSE(failure.detail.empty());
}

} // namespace
