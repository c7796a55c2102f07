#pragma once

// What the hand-over probe passes to the stand-in installer, and where the stand-in reports what it was
// given.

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

} // namespace installer_cases
