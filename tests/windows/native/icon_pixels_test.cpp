// The default window icon's pixel rules, on every system.

#include "icon_pixels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace moldura::icon_pixels;

// Zero and every negative metric fall back to 32, while any positive value, even 1, passes through
// unchanged.
TEST(IconPixels, ASizeOfZeroOrLessIsThirtyTwo)
{
    const std::pair<int, int> cases[]
        = { { 48, 48 }, { 1, 1 }, { 0, 32 }, { -1, 32 }, { -4096, 32 }, { 256, 256 } };
    for (const auto& [metric, expected] : cases)
        EXPECT_EQ(dimension_or_default(metric), expected) << metric;
}

// Pixels are read four bytes at a time with alpha last, so nonzero colour bytes do not count and
// an empty buffer counts as all zero; the last case puts 128 in the sixth pixel's alpha, byte 23.
TEST(IconPixels, OnlyTheFourthByteOfEachPixelIsAlpha)
{
    struct Case {
        std::vector<std::uint8_t> bgra;
        bool all_zero;
    };
    const Case cases[] = {
        { {}, true },
        { { 9, 9, 9, 0, 255, 255, 255, 0 }, true },
        { { 0, 0, 0, 0, 0, 0, 0, 1 }, false },
        { { 0, 0, 0, 255 }, false },
        { { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(every_alpha_zero(c.bgra), c.all_zero) << testing::PrintToString(c.bgra);
}

// Traced per pixel: the mask's first bytes 0, 255, 0, 1 give alphas 255, 0, 255, 0, and the colour
// bytes stay as they were.
TEST(IconPixels, AlphaFromTheMaskIsOpaqueWhereTheMaskIsZero)
{
    std::vector<std::uint8_t> bgra = { 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0 };
    // Only the mask pixel's first byte counts: black is opaque, anything else transparent.
    const std::vector<std::uint8_t> mask = { 0, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 1, 0, 0, 0 };
    alpha_from_mask(bgra, mask);
    EXPECT_EQ(bgra, (std::vector<std::uint8_t> { 1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 255, 10, 11, 12, 0 }));
}

// Only pixels present in both buffers change. A one-pixel mask sets only the first of three
// pixels. A two-pixel mask on a one-pixel image sets that pixel from the mask's first pixel (255,
// so alpha 0) and does not grow the buffer.
TEST(IconPixels, AlphaFromTheMaskCoversWhatBothBuffersHold)
{
    std::vector<std::uint8_t> longer = { 1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0 };
    alpha_from_mask(longer, std::vector<std::uint8_t> { 0, 0, 0, 0 });
    EXPECT_EQ(longer, (std::vector<std::uint8_t> { 1, 1, 1, 255, 2, 2, 2, 0, 3, 3, 3, 0 }));

    std::vector<std::uint8_t> shorter = { 1, 1, 1, 0 };
    alpha_from_mask(shorter, std::vector<std::uint8_t> { 255, 0, 0, 0, 0, 0, 0, 0 });
    EXPECT_EQ(shorter, (std::vector<std::uint8_t> { 1, 1, 1, 0 }));
}

// Bytes 0 and 2 of each pixel swap, so 10, 20, 30 becomes 30, 20, 10 while green and alpha stay.
TEST(IconPixels, BlueAndRedChangePlaces)
{
    std::vector<std::uint8_t> pixels = { 10, 20, 30, 40, 0, 128, 255, 7 };
    bgra_to_rgba(pixels);
    EXPECT_EQ(pixels, (std::vector<std::uint8_t> { 30, 20, 10, 40, 255, 128, 0, 7 }));
}

} // namespace
