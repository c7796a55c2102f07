/*
 * Checks the context that build_context makes from the page asset description: the product
 * identity and its single version, the one configured window and its flags, the content security
 * policy, the updater section with its minisign key, the decoded window icons, and the asset
 * source it takes in. Each test calls context() afresh, which builds a new context and reports a
 * failed build through the test's own expectations. Expected values come both from literals and
 * from files the build points at through macros such as SORVI_SOURCE_DIR, SORVI_UPDATER_PUB and
 * SORVI_APP_JSON, so a change in those files shows up here.
 */
#include "build_context.hpp"

#include "page_assets.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Builds a fresh context for each test. A failed build is reported with its error text, and a
// default Context is returned so that the test goes on and its own checks fail, instead of
// dereferencing an empty result.
moldura::Context context()
{
    auto built = sorvi_desktop::build_context(sorvi_desktop::page_asset_description());
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    return built ? std::move(*built) : moldura::Context {};
}

// Decodes standard padded base64 with libsodium into a buffer as long as the text, which is enough
// because decoding always shrinks it, then cuts it to the decoded length. No characters are
// ignored and no end pointer is passed, so any character outside the alphabet makes it return an
// empty string rather than a partial result.
std::string base64_decode(const std::string& text)
{
    std::string bytes(text.size(), '\0');
    std::size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
            text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return {};
    bytes.resize(size);
    return bytes;
}

TEST(BuildContext, HasTheProductsIdentity)
{
    const auto c = context();
    EXPECT_EQ(c.config.product_name, "Sorvi");
    EXPECT_EQ(c.config.version, "0.3.1");
    EXPECT_EQ(c.config.identifier, "br.com.sorvi.desktop");
    EXPECT_EQ(sorvi_desktop::application_identifier(), "br.com.sorvi.desktop");

    EXPECT_EQ(c.package.name, "Sorvi");
    // Version 0.3.1 with empty prerelease and build parts, so to_string must give back the
    // configured text exactly.
    EXPECT_EQ(c.package.version, (moldura::SemanticVersion { 0, 3, 1, "", "" }));
    EXPECT_EQ(c.package.version.to_string(), c.config.version);
    EXPECT_EQ(c.package.authors, "");
    EXPECT_EQ(c.package.description, "");
    EXPECT_EQ(c.package.package_name, "sorvi-desktop");
}

TEST(BuildContext, TheOneVersionIsTheSameEverywhere)
{
    const auto c = context();
    std::ifstream in(std::string(SORVI_SOURCE_DIR) + "/package.json");
    // Parsing without exceptions yields a discarded value on bad JSON, which is_object rejects, so
    // a broken or unreadable file fails here.
    const auto package_json = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(package_json.is_object());
    // The same version is read from four places: the configuration, the parsed package version,
    // package.json in the source tree and the project version the build passes in. Every one must
    // match.
    const std::string versions[] = { c.config.version, c.package.version.to_string(),
        package_json.value("version", ""), SORVI_PROJECT_VERSION };
    for (const auto& version : versions)
        EXPECT_EQ(version, "0.3.1");
}

TEST(BuildContext, HasExactlyTheControlWindow)
{
    const auto c = context();
    ASSERT_EQ(c.config.windows.size(), 1u);
    const auto& w = c.config.windows[0];
    EXPECT_EQ(w.label, "control");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Sorvi");
    EXPECT_EQ(w.width, 440.0);
    EXPECT_EQ(w.height, 520.0);
    EXPECT_EQ(w.min_width, 360.0);
    EXPECT_EQ(w.min_height, 420.0);
    EXPECT_EQ(w.max_width, std::nullopt);
    EXPECT_EQ(w.max_height, std::nullopt);

    // Each pair holds true when the flag has its expected value. Flags expected on are taken as
    // they are and flags expected off are negated, so one loop checks all seventeen and names any
    // flag that fails.
    const std::pair<const char*, bool> flags[] = {
        { "create", w.create },
        { "visible", w.visible },
        { "focus", w.focus },
        { "resizable", w.resizable },
        { "maximizable", w.maximizable },
        { "minimizable", w.minimizable },
        { "closable", w.closable },
        { "decorations", w.decorations },
        { "center", !w.center },
        { "alwaysOnTop", !w.always_on_top },
        { "skipTaskbar", !w.skip_taskbar },
        { "fullscreen", !w.fullscreen },
        { "maximized", !w.maximized },
        { "transparent", !w.transparent },
        { "incognito", !w.incognito },
        { "zoomHotkeysEnabled", !w.zoom_hotkeys_enabled },
        { "dragDropEnabled", w.drag_drop_enabled },
    };
    for (const auto& [name, as_configured] : flags)
        EXPECT_TRUE(as_configured) << name;
    EXPECT_TRUE(w.init_scripts.empty());
}

TEST(BuildContext, PolicyIsTheEightDirectives)
{
    const auto policy = context().config.content_security_policy;
    EXPECT_EQ(policy,
        "default-src 'none'; script-src 'self'; style-src 'self'; connect-src ipc: http://ipc.localhost; "
        "img-src 'self'; base-uri 'none'; form-action 'none'; object-src 'none'");
    std::vector<std::string> names;
    // Splits on "; " and keeps each directive's first word. With "a x; b y" the first pass finds
    // end = 3 and takes "a x". The next pass starts at 5, finds no separator and takes "b y" to
    // the end, after which the loop stops.
    for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 2) {
        end = policy.find("; ", start);
        auto directive = policy.substr(start, end == std::string::npos ? end : end - start);
        names.push_back(directive.substr(0, directive.find(' ')));
    }
    EXPECT_EQ(names,
        (std::vector<std::string> { "default-src", "script-src", "style-src", "connect-src", "img-src",
            "base-uri", "form-action", "object-src" }));
    // Eight directives joined by "; " give exactly seven semicolons and none at the end, so a
    // trailing separator fails one of these checks.
    EXPECT_NE(policy.back(), ';');
    EXPECT_EQ(std::ranges::count(policy, ';'), 7);
}

TEST(BuildContext, UpdaterSectionHoldsTheEndpointTheKeyAndThePassiveInstallMode)
{
    const auto updater = context().config.plugins.updater;
    ASSERT_TRUE(updater.has_value());
    EXPECT_EQ(updater->endpoints,
        std::vector<std::string> { "https://releases.sorvi.com.br/stable/{{target}}/{{arch}}/latest.json" });
    // The file's lowercase mode name must arrive as the Passive enumerator.
    EXPECT_EQ(updater->windows.install_mode, moldura::UpdaterSettings::InstallMode::Passive);
    EXPECT_FALSE(updater->pubkey.empty());
}

TEST(BuildContext, PubkeyIsAMinisignPublicKey)
{
    const auto updater = context().config.plugins.updater;
    ASSERT_TRUE(updater.has_value());
    const auto pubkey = updater->pubkey;
    EXPECT_EQ(pubkey.size(), 152u);
    // The key in force: the build setting, or the committed key when the setting is empty.
    std::ifstream in(SORVI_UPDATER_PUB, std::ios::binary);
    std::string setting(std::istreambuf_iterator<char>(in), {});
    // Trailing line breaks are stripped from the file so that it compares with the configured key,
    // which carries none.
    while (!setting.empty() && (setting.back() == '\n' || setting.back() == '\r'))
        setting.pop_back();
    EXPECT_EQ(pubkey, setting);

    // The configured key is base64 of minisign's two-line public key text: an untrusted comment
    // line, then the base64 key line, each ending in a line break.
    const auto text = base64_decode(pubkey);
    ASSERT_EQ(std::ranges::count(text, '\n'), 2);
    ASSERT_EQ(text.back(), '\n');
    const auto comment = text.substr(0, text.find('\n'));
    // Takes the text between the first line break and the final one. For "c\nK\n" the comment "c"
    // has size 1, so it takes one character from index 2, giving "K".
    const auto key_line = text.substr(comment.size() + 1, text.size() - comment.size() - 2);
    const auto key = base64_decode(key_line);
    // A decoded minisign key is 42 bytes: the two-byte algorithm tag "Ed", an eight-byte key id,
    // then the 32-byte Ed25519 public key.
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    // The comment names the key id as minisign prints it: the eight bytes as one little-endian number.
    char key_id[17];
    // Writes the key id bytes at indexes 9 down to 2 as hex, high byte first, so bytes 01 02 … 08
    // give "0807060504030201". Each snprintf writes two digits and a terminator, which the next
    // pass overwrites, so the last terminator ends the string in the seventeenth byte.
    for (int i = 0; i < 8; ++i)
        std::snprintf(key_id + 2 * i, 3, "%02X", static_cast<unsigned char>(key[2 + 7 - i]));
    EXPECT_EQ(comment, std::string("untrusted comment: minisign public key ") + key_id);
}

TEST(BuildContext, DecodesTheDefaultWindowIcon)
{
    const auto c = context();
    ASSERT_TRUE(c.default_window_icon.has_value());
    const auto& icon = *c.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // Four bytes per pixel, row after row: 32 × 32 × 4 = 4096 bytes.
    ASSERT_EQ(icon.rgba.size(), std::size_t { icon.width } * icon.height * 4);
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        // Byte offset of pixel (x, y). For (6, 16) it is (16 × 32 + 6) × 4 = 2072.
        const auto* p = &icon.rgba[(std::size_t { y } * icon.width + x) * 4];
        return std::vector<int> { p[0], p[1], p[2], p[3] };
    };
    // The corner lies outside the rounded square; a point between the left edge and the letter is the mark's
    // ground, #36586b.
    EXPECT_EQ(pixel(0, 0)[3], 0);
    const auto ground = pixel(6, 16);
    // Each colour channel may lie within 2 of the expected value, while alpha must be exactly
    // opaque.
    EXPECT_NEAR(ground[0], 0x36, 2);
    EXPECT_NEAR(ground[1], 0x58, 2);
    EXPECT_NEAR(ground[2], 0x6b, 2);
    EXPECT_EQ(ground[3], 255);
}

// The sizes are the PNG packaging icons of the configuration file, each as its own file has it, in the file's
// order; the pixels are the file's own.
TEST(BuildContext, DecodesTheWindowIconInEachPackagedSize)
{
    const auto c = context();
    std::ifstream in(SORVI_APP_JSON);
    const auto config = nlohmann::json::parse(in);
    std::vector<std::filesystem::path> pngs;
    // Only the PNG entries of bundle.icons count. They keep their order and are resolved against
    // the configuration file's folder.
    for (const auto& icon : config["bundle"]["icons"])
        if (icon.get<std::string>().ends_with(".png"))
            pngs.push_back(std::filesystem::path(SORVI_APP_JSON).parent_path() / icon.get<std::string>());
    ASSERT_EQ(c.window_icon_sizes.size(), pngs.size());
    ASSERT_GE(pngs.size(), 3u);
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        SCOPED_TRACE(pngs[i].string());
        GError* error = nullptr;
        auto* file = gdk_pixbuf_new_from_file(pngs[i].c_str(), &error);
        ASSERT_NE(file, nullptr) << (error ? error->message : "");
        // Adds an alpha channel when the file has none, without making any colour transparent, so
        // every row is four bytes per pixel like the context's buffer. The result is a new pixbuf,
        // so the one loaded from the file is released.
        auto* rgba = gdk_pixbuf_add_alpha(file, false, 0, 0, 0);
        g_object_unref(file);
        const auto& icon = c.window_icon_sizes[i];
        const int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
        EXPECT_EQ(icon.width, std::uint32_t(width));
        EXPECT_EQ(icon.height, std::uint32_t(height));
        ASSERT_EQ(icon.rgba.size(), std::size_t(width) * height * 4);
        // Rows are compared one at a time because the pixbuf's rowstride may be longer than width
        // × 4, while the context's rows are packed.
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
        std::size_t differing = 0;
        for (int y = 0; y < height; ++y)
            differing += std::memcmp(&icon.rgba[std::size_t(y) * width * 4], pixels + std::size_t(y) * stride,
                             std::size_t(width) * 4)
                != 0;
        g_object_unref(rgba);
        EXPECT_EQ(differing, 0u) << "rows that differ from the file";
    }
    // Smallest first, and no two the same size: a window system picks among them by size.
    for (std::size_t i = 1; i < c.window_icon_sizes.size(); ++i)
        EXPECT_LT(c.window_icon_sizes[i - 1].width, c.window_icon_sizes[i].width);
}

TEST(BuildContext, TakesTheAssetSourceIn)
{
    const auto c = context();
    // The context keeps the same set of keys, and the same bytes for a page, as the description it
    // was given.
    EXPECT_EQ(c.assets.keys(), sorvi_desktop::page_asset_description().keys());
    EXPECT_EQ(c.assets.get("/blank.html"), sorvi_desktop::page_asset_description().get("/blank.html"));

    // An empty description still builds a context; only its asset table is empty.
    auto empty = sorvi_desktop::build_context({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->assets.keys().empty());
}

} // namespace
