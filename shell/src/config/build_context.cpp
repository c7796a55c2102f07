/*
 * Assembles the context the window framework starts from: the configuration, window icons decoded
 * from embedded PNG data, the package identity, the permission data and the assets handed in.
 * Icons never stop the build, since one that fails to decode is simply left out. A version text
 * that does not parse, or permission data that fails, ends the build with that error text instead.
 * application_identifier gives the configured identifier, from which open_credential names the
 * stored credential.
 */
#include "build_context.hpp"

#include "permissions/permission_data.hpp"

#include "app_config.hpp"

#include <moldura/expected.hpp>
#include <moldura/gobject_handle.hpp>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <optional>
#include <span>
#include <utility>

namespace sorvi_desktop {

namespace {

constexpr std::string_view package_name = "sorvi-desktop";

// Any failure leaves the window without an icon of ours; the window system then shows its own.
std::optional<moldura::Icon> icon_from_png(std::span<const unsigned char> png)
{
    auto loader = moldura::adopt_ref(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader)
        return std::nullopt;
    bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
    // Close runs even after a failed write, and both must succeed before the loader's pixbuf is
    // taken.
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed)
        return std::nullopt;
    GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!loaded)
        return std::nullopt;

    // Adding alpha (with no colour turned transparent) makes a PNG without transparency come out
    // with four 8-bit channels as well; any other layout is refused below.
    auto pixbuf = moldura::adopt_ref(gdk_pixbuf_add_alpha(loaded, false, 0, 0, 0));
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB
        || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4)
        return std::nullopt;

    int width = gdk_pixbuf_get_width(pixbuf.get());
    int height = gdk_pixbuf_get_height(pixbuf.get());
    int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    if (width <= 0 || height <= 0)
        return std::nullopt;
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    moldura::Icon icon { .width = static_cast<std::uint32_t>(width),
        .height = static_cast<std::uint32_t>(height),
        .rgba = std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4) };
    // Pixbuf rows may be padded past width times four bytes, so each row is copied on its own into
    // the tightly packed rgba: a 30-pixel-wide icon gives 120-byte rows even if the stride is 128.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    for (int row = 0; row < height; ++row)
        std::memcpy(
            icon.rgba.data() + row * row_bytes, pixels + static_cast<std::size_t>(row) * stride, row_bytes);
    return icon;
}

std::optional<moldura::Icon> default_window_icon()
{
    return icon_from_png(app_config::default_icon_png);
}

// A size that cannot be read is left out; the others still reach the window system.
std::vector<moldura::Icon> window_icon_sizes()
{
    std::vector<moldura::Icon> sizes;
    for (auto png : app_config::window_icon_pngs)
        if (auto icon = icon_from_png(png))
            sizes.push_back(std::move(*icon));
    return sizes;
}

std::expected<moldura::PackageInfo, std::string> package_identity()
{
    // The configured version must parse as a semantic version, or the whole context fails with the
    // parser's error.
    auto version = moldura::SemanticVersion::parse(app_config::version);
    if (!version)
        return moldura::failure_of(std::move(version));
    return moldura::PackageInfo { .name = std::string(app_config::product_name),
        .version = std::move(*version),
        .authors = {},
        .description = {},
        .package_name = std::string(package_name) };
}

} // namespace

std::expected<moldura::Context, std::string> build_context(moldura::AssetSource assets)
{
    moldura::Context context;
    context.config = app_config::configuration();
    context.default_window_icon = default_window_icon();
    context.window_icon_sizes = window_icon_sizes();

    auto package = package_identity();
    if (!package)
        return moldura::failure_of(package);
    context.package = std::move(*package);

    auto permissions = build_permission_data();
    if (!permissions)
        return moldura::failure_of(permissions);
    context.permissions = std::move(*permissions);

    // The assets are moved in only after every step that can fail has passed.
    context.assets = std::move(assets);
    return context;
}

std::string_view application_identifier()
{
    return app_config::identifier;
}

} // namespace sorvi_desktop
