#pragma once

// What the hand-over probe passes to the stand-in installer, where the stand-in reports what it was given,
// and how the install probe records the call of ShellExecuteW.

#include <string>
#include <vector>

namespace installer_cases {

inline const std::vector<std::string> hand_over_arguments = {
    "/P",
    "/UPDATE",
    "/ARGS",
    "C:\\Program Files\\Sorvi\\Sorvi 0.3.1.msi",
    "say \"hello\"",
    "",
    "ends in a backslash\\",
    "C:\\trailing\\",
    "back\\\\\"slashes",
    "tab\tinside",
    "Atualização ✓ 😀",
};

// Environment variables the stand-in reads: the file it writes the arguments to, the event it then sets.
inline constexpr wchar_t record_variable[] = L"SORVI_STAND_IN_RECORD";
inline constexpr wchar_t done_variable[] = L"SORVI_STAND_IN_DONE";
// Where the stand-in also writes its whole command line, when the test asks for it.
inline constexpr wchar_t command_line_variable[] = L"SORVI_STAND_IN_COMMAND_LINE";

// The file the install probe records ShellExecuteW's arguments in: verb, file, parameters and directory, each
// a null marker or a text marker with the text in UTF-8 and a zero byte, then the show command and a zero
// byte.
inline constexpr wchar_t shell_execute_variable[] = L"SORVI_SHELL_EXECUTE_RECORD";
// Set, the probe records the call and answers for the shell with this error code instead of passing it on.
inline constexpr wchar_t shell_refusal_variable[] = L"SORVI_SHELL_EXECUTE_REFUSAL";
inline constexpr char null_field = 'N';
inline constexpr char text_field = 'T';

} // namespace installer_cases
