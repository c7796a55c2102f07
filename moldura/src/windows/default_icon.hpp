#pragma once

// The default window icon: the executable's own icon group 32512, at the system's icon size, as RGBA pixels.

#include <moldura/webview.hpp>

#include <windows.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace moldura {

inline constexpr int default_window_icon_resource = 32512;

// Absent when any step fails; the failure is not reported.
std::optional<Icon> load_default_window_icon();

struct IconFailure {
    std::string detail;
    std::uint32_t system_code = 0;
};

// The steps behind load_default_window_icon for any module, resource and size.
std::expected<Icon, IconFailure> load_icon(HMODULE module, int resource, int width, int height);

} // namespace moldura
