/*
 * Loads an icon resource from a module at a chosen size and turns it into top-down RGBA pixels for
 * an Icon. load_icon gathers the icon, its two bitmaps and a memory DC into an IconResources
 * holder, whose destructor releases them on every return path. It reads the colour bitmap through
 * GetDIBits and takes alpha from the AND mask when the colour pixels carry none.
 * load_default_window_icon applies this to the executable's own module at the system icon size and
 * drops the failure detail.
 */
#include "default_icon.hpp"

#include "icon_pixels.hpp"

#include <moldura/expected.hpp>

#include <cstddef>
#include <vector>

namespace moldura {

namespace {

// Everything the load takes from the system, given back on every path.
struct IconResources {
    HICON icon = nullptr;
    // GetIconInfo hands back a colour and a mask bitmap that the caller owns; the destructor
    // deletes both.
    ICONINFO info {};
    HDC dc = nullptr;

    IconResources() = default;
    IconResources(const IconResources&) = delete;
    IconResources& operator=(const IconResources&) = delete;
    // Releases in reverse order of acquisition. Each handle is tested because a failed step leaves
    // the later ones null.
    ~IconResources()
    {
        if (dc)
            DeleteDC(dc);
        if (info.hbmColor)
            DeleteObject(info.hbmColor);
        if (info.hbmMask)
            DeleteObject(info.hbmMask);
        if (icon)
            DestroyIcon(icon);
    }
};

std::unexpected<IconFailure> failure(std::string detail, DWORD code)
{
    return std::unexpected(IconFailure { std::move(detail), code });
}

// Rows top to bottom, 32 bits a pixel, whatever the bitmap's own format.
std::expected<std::vector<std::uint8_t>, IconFailure> read_pixels(
    HDC dc, HBITMAP bitmap, int width, int height)
{
    // The size is computed in size_t rather than int; a 32 x 32 icon needs 32 * 32 * 4 = 4096
    // bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height asks GetDIBits for top-down rows, so the first row of the buffer is the
    // top of the icon.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // GetDIBits returns the number of rows copied, 0 on failure; anything short of height counts
    // as a failure.
    const int copied
        = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    if (copied < height)
        return failure(
            "GetDIBits copied " + std::to_string(copied) + " of " + std::to_string(height) + " rows",
            GetLastError());
    return pixels;
}

} // namespace

std::expected<Icon, IconFailure> load_icon(HMODULE module, int resource, int width, int height)
{
    IconResources held;
    // Asks for the icon at width x height, the same size read_pixels later assumes for the
    // buffers.
    const HANDLE image = LoadImageW(module, MAKEINTRESOURCEW(resource), IMAGE_ICON, width, height, 0);
    if (image == nullptr || image == INVALID_HANDLE_VALUE)
        return failure("LoadImageW found no icon", GetLastError());
    held.icon = static_cast<HICON>(image);
    if (!GetIconInfo(held.icon, &held.info))
        return failure("GetIconInfo failed", GetLastError());
    // A monochrome icon has no colour bitmap; its image lives in the mask alone.
    if (!held.info.hbmColor)
        return failure("monochrome icons are not supported", ERROR_NOT_SUPPORTED);

    held.dc = CreateCompatibleDC(nullptr);
    if (!held.dc)
        return failure("CreateCompatibleDC failed", GetLastError());
    auto pixels = read_pixels(held.dc, held.info.hbmColor, width, height);
    if (!pixels)
        return failure_of(pixels);
    // Colour pixels whose alpha bytes are all 0 carry no alpha channel, so opacity comes from the
    // mask, read at the same size and depth.
    if (icon_pixels::every_alpha_zero(*pixels)) {
        const auto mask = read_pixels(held.dc, held.info.hbmMask, width, height);
        if (!mask)
            return failure_of(mask);
        icon_pixels::alpha_from_mask(*pixels, *mask);
    }
    // Swaps bytes 0 and 2 of each pixel in place; alpha stays at index 3.
    icon_pixels::bgra_to_rgba(*pixels);
    return Icon { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(*pixels) };
}

std::optional<Icon> load_default_window_icon()
{
    // A system metric of 0 or less becomes 32 through dimension_or_default.
    const int width = icon_pixels::dimension_or_default(GetSystemMetrics(SM_CXICON));
    const int height = icon_pixels::dimension_or_default(GetSystemMetrics(SM_CYICON));
    // With nullptr this is the module of the executable that started the process.
    const HMODULE module = GetModuleHandleW(nullptr);
    if (!module)
        return std::nullopt;
    auto icon = load_icon(module, default_window_icon_resource, width, height);
    if (!icon)
        return std::nullopt;
    return std::move(*icon);
}

} // namespace moldura
