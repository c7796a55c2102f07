// A GUI executable carrying the program's resources. Started with a file name, it writes the default window
// icon it loads there: width and height (32 bits each, little-endian), then the RGBA pixels. Exit code 1: no
// icon.

#include "default_icon.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <fstream>

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 2)
        return 2;
    const auto icon = moldura::load_default_window_icon();
    if (!icon)
        return 1;
    std::ofstream out(arguments[1], std::ios::binary);
    const std::uint32_t size[2] = { icon->width, icon->height };
    out.write(reinterpret_cast<const char*>(size), sizeof size);
    out.write(
        reinterpret_cast<const char*>(icon->rgba.data()), static_cast<std::streamsize>(icon->rgba.size()));
    LocalFree(arguments);
    return out ? 0 : 3;
}
