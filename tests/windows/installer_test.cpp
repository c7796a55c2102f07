// The installer hand-over: the command line that Windows parses back into the same arguments, a real start of
// a stand-in installer through the shell, after which the handing-over process ends with code 0, and the
// updater's install of an installer file of each kind in each mode, with what ShellExecuteW received.

#include "command_line.hpp"
#include "installer_cases.hpp"
#include "launch_installer.hpp"
#include "test_support.hpp"

#include <moldura/updater_messages.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using test_support::beside_test;
using test_support::scaled_ms;
using test_support::utf8;
using test_support::wide;

std::vector<std::string> parsed_by_windows(const std::vector<std::string>& arguments)
{
    // A program path goes first because CommandLineToArgvW reads the first token as the program
    // name by rules of its own; only the tokens from index 1 on are parsed as arguments, the way
    // the installer will see them.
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
    // The cases cover quotes alone and doubled, runs of backslashes before a quote and at the end,
    // empty arguments, blanks, tabs and line breaks, a path ending in a backslash, a UNC path,
    // installer properties with quotes inside, and the full hand-over list.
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
        // The built command line goes into the trace, so a failing case shows the exact text
        // Windows was given.
        SCOPED_TRACE(moldura::updater::command_line(arguments));
        EXPECT_EQ(parsed_by_windows(arguments), arguments);
    }
}

TEST(InstallerHandOver, StartsTheInstallerWithItsArgumentsAndEndsWithCodeZero)
{
    const auto record = beside_test(L"stand_in_arguments.bin");
    std::filesystem::remove(record);
    // The process id keeps the event name apart from that of any other test process running at the
    // same time.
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
    // Each argument is followed by a zero byte: "a\0\0b\0" gives "a", "" and "b". A last argument
    // with no zero byte fails the test instead of being taken as whole.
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
    // launch_installer returns here instead of ending the process, and reports the shell's
    // file-not-found code with a non-empty detail.
    const auto failure = moldura::updater::launch_installer(beside_test(L"no_such_installer.exe"), { "/P" });
    EXPECT_EQ(failure.system_code, static_cast<std::uint32_t>(SE_ERR_FNF));
    EXPECT_FALSE(failure.detail.empty());
}

// The texts a file holds, each ended by a zero byte.
std::vector<std::string> zero_ended_texts(const std::string& bytes)
{
    // Unlike the hand-over parse, a last text without a zero byte is kept: "a\0b" gives "a" and
    // "b". Empty input gives no texts.
    std::vector<std::string> texts;
    for (std::size_t start = 0; start < bytes.size();) {
        auto end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        texts.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return texts;
}

// Absent when the file cannot be opened, so a record that was never written differs from an empty
// one.
std::optional<std::string> file_text(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string { std::istreambuf_iterator<char>(in), {} };
}

// One field of the recorded call: absent for a null pointer.
using Field = std::optional<std::string>;

struct ShellExecuteCall {
    Field verb;
    Field file;
    Field parameters;
    Field directory;
    std::string show;
};

// Reads the layout of installer_cases.hpp field by field: "Topen\0N..." gives verb "open" and a
// null file. Absent when the probe wrote no record, that is when ShellExecuteW was not called.
std::optional<ShellExecuteCall> recorded_call(const std::filesystem::path& record)
{
    const auto bytes = file_text(record);
    if (!bytes)
        return std::nullopt;
    std::size_t at = 0;
    const auto field = [&]() -> Field {
        // Reading past the end counts as a null field, so a cut-off record gives absent fields
        // instead of reading out of range.
        if (at >= bytes->size() || (*bytes)[at] == installer_cases::null_field) {
            ++at;
            return std::nullopt;
        }
        // The search starts after the marker; with no zero byte left, npos makes substr take the
        // rest and moves at to the end.
        const auto end = bytes->find('\0', at + 1);
        std::string text = bytes->substr(at + 1, end - at - 1);
        at = end == std::string::npos ? bytes->size() : end + 1;
        return text;
    };
    ShellExecuteCall call;
    call.verb = field();
    call.file = field();
    call.parameters = field();
    call.directory = field();
    // The show command is the text up to the next zero byte, for example "1".
    call.show = bytes->substr(at, bytes->find('\0', at) - at);
    return call;
}

// One install through the probe: its exit code, what ShellExecuteW received (absent: it was not called) and,
// where it was started, what the stand-in installer was given.
struct InstallRun {
    DWORD exit_code = 0;
    std::optional<ShellExecuteCall> call;
    std::optional<std::vector<std::string>> installer_arguments;
    std::optional<std::string> installer_command_line;
    // What the probe wrote to its standard error.
    std::string errors;
};

InstallRun install_through_probe(std::string_view mode, bool restart, const std::filesystem::path& package,
    const std::vector<std::string>& program_arguments)
{
    // Each run gets a numbered folder and event of its own, so records left by an earlier run
    // cannot pass for this one's.
    static int runs = 0;
    const auto folder = beside_test(L"install-records") / std::to_wstring(++runs);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto call_record = folder / L"shell-execute.bin";
    const auto arguments_record = folder / L"arguments.bin";
    const auto line_record = folder / L"command-line.txt";
    const auto errors_record = folder / L"errors.txt";
    const std::wstring event_name
        = L"sorvi-install-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(runs);
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    SetEnvironmentVariableW(installer_cases::shell_execute_variable, call_record.c_str());
    SetEnvironmentVariableW(installer_cases::record_variable, arguments_record.c_str());
    SetEnvironmentVariableW(installer_cases::command_line_variable, line_record.c_str());
    SetEnvironmentVariableW(installer_cases::done_variable, event_name.c_str());

    // The order is the one install_probe's main reads: mode, yes or no, package file, then the
    // program's arguments.
    std::vector<std::string> probe_arguments { std::string(mode), restart ? "yes" : "no",
        utf8(package.c_str()) };
    probe_arguments.insert(probe_arguments.end(), program_arguments.begin(), program_arguments.end());
    InstallRun run;
    run.exit_code = test_support::run_and_wait(
        L"install_probe.exe", wide(moldura::updater::command_line(probe_arguments)), errors_record);
    run.call = recorded_call(call_record);
    // Written in text mode: a line ends in CR LF.
    run.errors = file_text(errors_record).value_or("");
    std::erase(run.errors, '\r');
    // Only a started installer sets the event. After a call of ShellExecuteW that did not return (the probe
    // returns 5 once the install has returned) it is waited for; otherwise the installer could only have been
    // started some other way, and would be seen here only if it had already run.
    const DWORD wait = run.call && run.exit_code != 5 ? scaled_ms(60000) : 0;
    // With a wait of zero this only looks at the event's current state; the file check also
    // catches an installer that wrote its arguments before the event was looked at.
    if (WaitForSingleObject(done, wait) == WAIT_OBJECT_0 || std::filesystem::exists(arguments_record)) {
        run.installer_arguments = zero_ended_texts(file_text(arguments_record).value_or(""));
        run.installer_command_line = file_text(line_record);
        // One trailing zero byte is dropped, so the comparisons with the expected parameters see
        // the text only.
        if (run.installer_command_line && run.installer_command_line->ends_with('\0'))
            run.installer_command_line->pop_back();
    }
    CloseHandle(done);
    // Cleared so that a later run or test does not inherit a record path or event of this one.
    for (const auto* variable : { installer_cases::shell_execute_variable, installer_cases::record_variable,
             installer_cases::command_line_variable, installer_cases::done_variable })
        SetEnvironmentVariableW(variable, nullptr);
    return run;
}

std::string replaced(std::string text, std::string_view placeholder, const std::string& value)
{
    // The search resumes after the inserted value, so a value that itself holds the placeholder is
    // not replaced again: "{package}" with "x{package}" is replaced once.
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// The update's packages, as the download leaves them verified: under a folder of non-ASCII name with a blank,
// the installer program a copy of the stand-in.
class InstallPackages : public testing::Test {
protected:
    // A non-ASCII folder name with blanks tests the UTF-8 and wide conversions and the quoting of
    // paths.
    std::filesystem::path folder = beside_test(L"pacotes de atualização");
    std::filesystem::path nsis = folder / L"Sorvi_0.4.0_x64-setup.exe";
    std::filesystem::path msi = folder / L"Sorvi 0.4.0 x64 pt-BR.msi";

    void SetUp() override
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(beside_test(L"stand_in_installer.exe"), nsis);
        std::ofstream(msi, std::ios::binary) << "a Windows Installer package";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(InstallPackages, EachKindStartsInEachModeWithItsCommandAndTheProcessEndsWithZero)
{
    // The mode set at build time; the loop records whether it is among the cases, so a configured
    // mode the tests never try fails the test.
    const std::string configured = SORVI_INSTALL_MODE;
    const std::vector<std::string> program_arguments { "--depois-da-atualização", "dois nomes" };
    struct Case {
        bool msi;
        std::string mode;
        bool restart;
        // What ShellExecuteW is given; {package} is the package file's path.
        std::string file;
        std::string parameters;
        // The arguments the installer parses from its command line.
        std::vector<std::string> arguments;
    };
    // NSIS takes /P for passive, /S for quiet and no flag for basicUi, and with restart adds /R
    // and /ARGS before the program's arguments; MSI goes through msiexec.exe with /passive, /qb or
    // /quiet, and with restart adds properties whose inner quotes are doubled.
    const std::vector<Case> cases = {
        { false, "passive", false, "{package}", "/P /UPDATE", { "/P", "/UPDATE" } },
        { false, "basicUi", false, "{package}", "/UPDATE", { "/UPDATE" } },
        { false, "quiet", false, "{package}", "/S /UPDATE", { "/S", "/UPDATE" } },
        { false, "passive", true, "{package}", R"(/P /UPDATE /R /ARGS --depois-da-atualização "dois nomes")",
            { "/P", "/UPDATE", "/R", "/ARGS", "--depois-da-atualização", "dois nomes" } },
        { true, "passive", false, "msiexec.exe", R"(/i "{package}" /passive /promptrestart)",
            { "/i", "{package}", "/passive", "/promptrestart" } },
        { true, "basicUi", false, "msiexec.exe", R"(/i "{package}" /qb /promptrestart)",
            { "/i", "{package}", "/qb", "/promptrestart" } },
        { true, "quiet", false, "msiexec.exe", R"(/i "{package}" /quiet /promptrestart)",
            { "/i", "{package}", "/quiet", "/promptrestart" } },
        { true, "passive", true, "msiexec.exe",
            R"(/i "{package}" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--depois-da-atualização ""dois nomes""")",
            {} },
    };
    bool configured_mode_tried = false;
    for (const auto& c : cases) {
        const auto& package = c.msi ? msi : nsis;
        const auto path = utf8(package.c_str());
        const auto parameters = replaced(c.parameters, "{package}", path);
        SCOPED_TRACE(c.mode + (c.mode == configured ? " (configured)" : "") + ": " + parameters);
        configured_mode_tried |= c.mode == configured;

        const auto run = install_through_probe(
            c.mode, c.restart, package, c.restart ? program_arguments : std::vector<std::string> {});
        EXPECT_EQ(run.exit_code, 0u) << "5: the install returned, 2: the probe was called wrongly";
        ASSERT_TRUE(run.call) << "ShellExecuteW was not called";
        EXPECT_EQ(run.call->verb, Field("open"));
        EXPECT_EQ(run.call->file, Field(replaced(c.file, "{package}", path)));
        EXPECT_EQ(run.call->parameters, Field(parameters));
        EXPECT_EQ(run.call->directory, Field());
        ASSERT_TRUE(run.installer_command_line) << "the installer did not start";
        // Only the ending is compared: what comes before the parameters is the program path as the
        // shell wrote it.
        EXPECT_TRUE(run.installer_command_line->ends_with(" " + parameters)) << *run.installer_command_line;
        // The last case lists no arguments, so for it only the command line's ending is checked.
        if (c.arguments.empty())
            continue;
        std::vector<std::string> arguments;
        for (const auto& argument : c.arguments)
            arguments.push_back(replaced(argument, "{package}", path));
        EXPECT_EQ(run.installer_arguments, arguments);
    }
    EXPECT_TRUE(configured_mode_tried)
        << "the configured mode " << configured << " is not one of the builder's";
}

TEST_F(InstallPackages, APackageThatIsNotThereOrOfNoKnownKindStartsNothing)
{
    // A package that failed its check is removed by its owner before anything could install it.
    const auto removed_nsis = folder / L"Sorvi_0.4.1_x64-setup.exe";
    const auto removed_msi = folder / L"Sorvi 0.4.1 x64.msi";
    const auto no_kind = folder / L"Sorvi_0.4.0_x64.zip";
    std::filesystem::copy_file(nsis, no_kind);
    const auto folder_named_msi = folder / L"pasta.msi";
    std::filesystem::create_directory(folder_named_msi);

    // A missing NSIS file, a missing MSI file, a runnable file of unknown extension and a folder
    // named like an MSI: each must end the install attempt before the shell is called.
    for (const auto& package : { removed_nsis, removed_msi, no_kind, folder_named_msi }) {
        SCOPED_TRACE(utf8(package.c_str()));
        const auto run = install_through_probe(SORVI_INSTALL_MODE, false, package, {});
        EXPECT_EQ(run.exit_code, 5u) << "the install must return and the process go on";
        // The message is built only when the expectation fails, that is when run.call holds a
        // value, so the dereference always has one.
        EXPECT_FALSE(run.call) << "ShellExecuteW was called with " << run.call->parameters.value_or("(null)");
        EXPECT_FALSE(run.installer_arguments);
    }
}

// The shell refuses to start the installer: why goes to the log in the program's line form, and the page
// gets its one sentence.
TEST_F(InstallPackages, AShellRefusalIsLoggedWithItsCodeAndThePageGetsItsSentence)
{
    // Set in this process and inherited by the probe, whose replacement then returns 5 without
    // calling the shell; a result of 32 or less is an error for ShellExecuteW.
    SetEnvironmentVariableW(installer_cases::shell_refusal_variable, L"5");
    for (const auto& package : { nsis, msi }) {
        SCOPED_TRACE(utf8(package.c_str()));
        const auto run = install_through_probe(SORVI_INSTALL_MODE, false, package, {});
        EXPECT_EQ(run.exit_code, 5u) << "the install must return and the process go on";
        EXPECT_TRUE(run.call) << "ShellExecuteW was not called";
        EXPECT_FALSE(run.installer_arguments);
        // The probe prints what install_windows_package returned, one newline-ended line, followed
        // by the sentence for the page; the carriage returns were already removed.
        EXPECT_EQ(run.errors,
            "moldura updater: the installer " + utf8(package.c_str())
                + " was not started: ShellExecuteW could not start the installer (code 5)\n"
                + std::string(moldura::updater::messages::install_failed) + "\n");
    }
    // Cleared so that probes started by later tests pass their calls on to the shell.
    SetEnvironmentVariableW(installer_cases::shell_refusal_variable, nullptr);
}

} // namespace
