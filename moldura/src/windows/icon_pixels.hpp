#pragma once

// The pixel rules of the default window icon, apart from the Win32 calls that read the pixels, so that they
// are tested on every system.

#include <cstdint>
#include <span>

namespace moldura::icon_pixels {

// A size the system reports as 0 or less means the usual 32 pixels.
int dimension_or_default(int metric);

// Pixels are four bytes each, as GetDIBits gives them at 32 bits: blue, green, red, alpha.
bool every_alpha_zero(std::span<const std::uint8_t> bgra);

// An icon without alpha is opaque where the AND mask is 0 and transparent elsewhere; the mask was read at 32
// bits a pixel like the colour. Covers as many pixels as both buffers hold.
void alpha_from_mask(std::span<std::uint8_t> bgra, std::span<const std::uint8_t> mask);

// Blue, green, red, alpha becomes red, green, blue, alpha, in place.
void bgra_to_rgba(std::span<std::uint8_t> pixels);

} // namespace moldura::icon_pixels
