/*
 * Byte-level steps on buffers of four bytes a pixel, kept free of Win32 calls: a default icon
 * size, an alpha test, alpha taken from a mask, and a blue/red swap.
 */
#include "icon_pixels.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace moldura::icon_pixels {

int dimension_or_default(int metric)
{
    return metric > 0 ? metric : 32;
}

bool every_alpha_zero(std::span<const std::uint8_t> bgra)
{
    for (std::size_t i = 3; i < bgra.size(); i += 4) {
        if (bgra[i] != 0)
            return false;
    }
    return true;
}

void alpha_from_mask(std::span<std::uint8_t> bgra, std::span<const std::uint8_t> mask)
{
    const auto pixels = std::min(bgra.size(), mask.size()) / 4;
    // Only the first byte of each mask pixel is read: 0 gives alpha 255, anything else gives 0.
    for (std::size_t p = 0; p < pixels; ++p)
        bgra[4 * p + 3] = mask[4 * p] == 0 ? 255 : 0;
}

void bgra_to_rgba(std::span<std::uint8_t> pixels)
{
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        std::swap(pixels[i], pixels[i + 2]);
}

} // namespace moldura::icon_pixels
