// The default window icon's steps on icons made for the test: a PNG image, a 32-bit bitmap with its own
// alpha, a bitmap without alpha (alpha from the mask) and a monochrome icon.

#include "default_icon.hpp"
#include "import_hook.hpp"
#include "test_resources.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <vector>

namespace {

using test_support::source_pixels;

struct Pixel {
    int x;
    int y;
    std::uint8_t r, g, b, a;
};

Pixel pixel_at(const std::vector<std::uint8_t>& rgba, int width, int x, int y)
{
    const auto* p = &rgba[static_cast<std::size_t>((y * width + x) * 4)];
    return { x, y, p[0], p[1], p[2], p[3] };
}

// Pixel for pixel; where the source is fully transparent only the alpha, since the bitmap forms of an icon
// keep no colour there.
void expect_same_pixels(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const auto g = pixel_at(got, 32, x, y);
            const auto w = pixel_at(want, 32, x, y);
            ASSERT_EQ(g.a, w.a) << "alpha at " << x << "," << y;
            if (w.a == 0)
                continue;
            ASSERT_EQ(g.r, w.r) << "red at " << x << "," << y;
            ASSERT_EQ(g.g, w.g) << "green at " << x << "," << y;
            ASSERT_EQ(g.b, w.b) << "blue at " << x << "," << y;
        }
    }
}

int count_alpha(const std::vector<std::uint8_t>& rgba, std::uint8_t alpha)
{
    int count = 0;
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        count += rgba[i] == alpha;
    return count;
}

TEST(DefaultWindowIcon, IconsWithAlphaKeepTheirPixels)
{
    const auto source = source_pixels(TEST_ALPHA_PIXELS);
    ASSERT_EQ(source.size(), 32u * 32u * 4u);
    // Opaque red, half-transparent blue and fully transparent pixels, in rows from the top.
    EXPECT_EQ(pixel_at(source, 32, 5, 5).r, 250);
    EXPECT_EQ(pixel_at(source, 32, 0, 0).a, 127);
    EXPECT_EQ(pixel_at(source, 32, 25, 0).a, 0);

    const auto png = moldura::load_icon(GetModuleHandleW(nullptr), TEST_PNG_ICON, 32, 32);
    ASSERT_TRUE(png) << png.error().detail;
    EXPECT_EQ(png->width, 32u);
    EXPECT_EQ(png->height, 32u);
    EXPECT_EQ(png->rgba, source);

    const auto bitmap = moldura::load_icon(GetModuleHandleW(nullptr), TEST_BMP32_ICON, 32, 32);
    ASSERT_TRUE(bitmap) << bitmap.error().detail;
    EXPECT_EQ(bitmap->width, 32u);
    EXPECT_EQ(bitmap->height, 32u);
    expect_same_pixels(bitmap->rgba, source);
}

TEST(DefaultWindowIcon, AnIconWithoutAlphaTakesItFromTheMask)
{
    const auto source = source_pixels(TEST_MASK_PIXELS);
    ASSERT_EQ(source.size(), 32u * 32u * 4u);
    EXPECT_EQ(count_alpha(source, 0), 16 * 13);
    EXPECT_EQ(count_alpha(source, 255), 32 * 32 - 16 * 13);

    const auto icon = moldura::load_icon(GetModuleHandleW(nullptr), TEST_BMP24_ICON, 32, 32);
    ASSERT_TRUE(icon) << icon.error().detail;
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    expect_same_pixels(icon->rgba, source);
}

TEST(DefaultWindowIcon, AMonochromeIconIsRefused)
{
    const auto icon = moldura::load_icon(GetModuleHandleW(nullptr), TEST_MONO_ICON, 32, 32);
    ASSERT_FALSE(icon);
    EXPECT_EQ(icon.error().detail, "monochrome icons are not supported");
    EXPECT_EQ(icon.error().system_code, static_cast<std::uint32_t>(ERROR_NOT_SUPPORTED));
}

TEST(DefaultWindowIcon, AMissingIconIsNoIcon)
{
    const auto icon = moldura::load_icon(GetModuleHandleW(nullptr), 4242, 32, 32);
    ASSERT_FALSE(icon);
    // The test executable has no icon group 32512 of its own.
    EXPECT_FALSE(moldura::load_default_window_icon());
}

// What LoadImageW received.
struct ImageRequest {
    HINSTANCE module;
    ULONG_PTR name; // a resource number, as MAKEINTRESOURCEW carries it
    UINT type;
    int width;
    int height;
    UINT flags;
};

std::vector<ImageRequest> image_requests;
test_support::ImportHook* load_image_hook = nullptr;

HANDLE WINAPI recording_load_image(
    HINSTANCE module, LPCWSTR name, UINT type, int width, int height, UINT flags)
{
    image_requests.push_back({ module, reinterpret_cast<ULONG_PTR>(name), type, width, height, flags });
    return load_image_hook->original<decltype(&LoadImageW)>()(module, name, type, width, height, flags);
}

// The load destroys the icon it made, so the icon must be its own: no flags, in particular not a shared
// (LR_SHARED) one, which belongs to the system.
TEST(DefaultWindowIcon, LoadImageReceivesTheIconAtItsSizeWithNoFlags)
{
    test_support::ImportHook hook(
        "user32.dll", "LoadImageW", reinterpret_cast<const void*>(&recording_load_image));
    ASSERT_TRUE(hook.installed());
    load_image_hook = &hook;
    image_requests.clear();
    static_cast<void>(moldura::load_default_window_icon());
    const auto loaded = moldura::load_icon(GetModuleHandleW(nullptr), TEST_PNG_ICON, 24, 48);
    load_image_hook = nullptr;

    const auto system_size = [](int metric) {
        const int size = GetSystemMetrics(metric);
        return size > 0 ? size : 32;
    };
    ASSERT_EQ(image_requests.size(), 2u);
    const ImageRequest wanted[] = {
        { GetModuleHandleW(nullptr), 32512, IMAGE_ICON, system_size(SM_CXICON), system_size(SM_CYICON), 0 },
        { GetModuleHandleW(nullptr), TEST_PNG_ICON, IMAGE_ICON, 24, 48, 0 },
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& got = image_requests[i];
        EXPECT_EQ(got.module, wanted[i].module);
        EXPECT_EQ(got.name, wanted[i].name);
        EXPECT_EQ(got.type, wanted[i].type);
        EXPECT_EQ(got.width, wanted[i].width);
        EXPECT_EQ(got.height, wanted[i].height);
        EXPECT_EQ(got.flags, wanted[i].flags) << "LoadImageW must get no flags";
    }
    ASSERT_TRUE(loaded) << loaded.error().detail;
    EXPECT_EQ(loaded->width, 24u);
    EXPECT_EQ(loaded->height, 48u);
}

// Every path gives its handles back. The process's GDI handles are used up but for a small reserve that one
// load at a time fits into; a load that kept even one handle would soon find none left and fail.
TEST(DefaultWindowIcon, EveryPathGivesItsHandlesBack)
{
    std::vector<HBITMAP> filler;
    while (const HBITMAP bitmap = CreateBitmap(1, 1, 1, 1, nullptr))
        filler.push_back(bitmap);
    ASSERT_GT(filler.size(), 1000u);
    for (int i = 0; i < 64; ++i) {
        DeleteObject(filler.back());
        filler.pop_back();
    }

    const HMODULE module = GetModuleHandleW(nullptr);
    int loaded = 0;
    int refused = 0;
    for (int round = 0; round < 500; ++round) {
        loaded += moldura::load_icon(module, TEST_PNG_ICON, 32, 32).has_value();
        loaded += moldura::load_icon(module, TEST_BMP24_ICON, 32, 32).has_value();
        const auto mono = moldura::load_icon(module, TEST_MONO_ICON, 32, 32);
        refused += !mono && mono.error().detail == "monochrome icons are not supported";
        static_cast<void>(moldura::load_icon(module, 4242, 32, 32));
    }
    for (const HBITMAP bitmap : filler)
        DeleteObject(bitmap);
    EXPECT_EQ(loaded, 1000);
    EXPECT_EQ(refused, 500);
}

} // namespace
