// The addresses the program meets: its private scheme, the service's pages and documents, the local
// application origin, and the other addresses the navigation policy and the new-window rules are asked about.

#include <moldura/url.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvi_desktop {
namespace {

constexpr std::string_view nonce = "Xq3_bT-9kLmN0pQrStUvWxYz1a2B3c4D5e6F7g8H9iJ";

struct AddressCase {
    std::string_view input {};
    bool fails = false;
    std::string_view scheme {};
    std::string_view username {};
    std::optional<std::string_view> password {};
    std::optional<std::string_view> host {};
    std::optional<std::uint16_t> port {};
    std::string_view path {};
    std::optional<std::string_view> query {};
    std::optional<std::string_view> fragment {};
    std::string_view origin {};
    std::string_view href {};
};

TEST(ServiceAddresses, ParseIntoTheComponentsThePolicyReads)
{
    static_assert(nonce.size() == 43);
    const std::string close_allow = "sorvi-desktop://close/" + std::string(nonce) + "/allow";
    const std::string close_path = "/" + std::string(nonce) + "/allow";
    const std::string close_cancel = "sorvi-desktop://CLOSE//" + std::string(nonce) + "/cancel";
    const std::string close_cancel_path = "//" + std::string(nonce) + "/cancel";
    const AddressCase cases[] = {
        { .input = close_allow,
            .scheme = "sorvi-desktop",
            .host = "close",
            .path = close_path,
            .origin = "null",
            .href = close_allow },
        // The host of a scheme that is not special is kept as written, case included.
        { .input = close_cancel,
            .scheme = "sorvi-desktop",
            .host = "CLOSE",
            .path = close_cancel_path,
            .origin = "null",
            .href = close_cancel },
        { .input = "sorvi-desktop://updates",
            .scheme = "sorvi-desktop",
            .host = "updates",
            .path = "",
            .origin = "null",
            .href = "sorvi-desktop://updates" },
        { .input = "sorvi-desktop://updates/now?x",
            .scheme = "sorvi-desktop",
            .host = "updates",
            .path = "/now",
            .query = "x",
            .origin = "null",
            .href = "sorvi-desktop://updates/now?x" },
        { .input = "SORVI-DESKTOP://Updates",
            .scheme = "sorvi-desktop",
            .host = "Updates",
            .path = "",
            .origin = "null",
            .href = "sorvi-desktop://Updates" },
        { .input = "sorvi-desktop:close",
            .scheme = "sorvi-desktop",
            .path = "close",
            .origin = "null",
            .href = "sorvi-desktop:close" },
        { .input = "sorvi-desktop:///close",
            .scheme = "sorvi-desktop",
            .host = "",
            .path = "/close",
            .origin = "null",
            .href = "sorvi-desktop:///close" },
        { .input = "https://app.sorvi.com.br:443/app?x#y",
            .scheme = "https",
            .host = "app.sorvi.com.br",
            .path = "/app",
            .query = "x",
            .fragment = "y",
            .origin = "https://app.sorvi.com.br",
            .href = "https://app.sorvi.com.br/app?x#y" },
        { .input = "HTTPS://APP.Sorvi.COM.BR/desktop/devices",
            .scheme = "https",
            .host = "app.sorvi.com.br",
            .path = "/desktop/devices",
            .origin = "https://app.sorvi.com.br",
            .href = "https://app.sorvi.com.br/desktop/devices" },
        { .input = "https://app.sorvi.com.br:8443/app",
            .scheme = "https",
            .host = "app.sorvi.com.br",
            .port = 8443,
            .path = "/app",
            .origin = "https://app.sorvi.com.br:8443",
            .href = "https://app.sorvi.com.br:8443/app" },
        { .input = "https://app.sorvi.com.br/api/documents/123/download",
            .scheme = "https",
            .host = "app.sorvi.com.br",
            .path = "/api/documents/123/download",
            .origin = "https://app.sorvi.com.br",
            .href = "https://app.sorvi.com.br/api/documents/123/download" },
        // Percent-escapes in the path stay as they stand; "." and ".." segments are resolved.
        { .input = "https://app.sorvi.com.br/api/tax-dec/%2E%2E/x/./y",
            .scheme = "https",
            .host = "app.sorvi.com.br",
            .path = "/api/x/y",
            .origin = "https://app.sorvi.com.br",
            .href = "https://app.sorvi.com.br/api/x/y" },
        { .input = "https://app.sorvi.com.br/api/tax%2Ddec",
            .scheme = "https",
            .host = "app.sorvi.com.br",
            .path = "/api/tax%2Ddec",
            .origin = "https://app.sorvi.com.br",
            .href = "https://app.sorvi.com.br/api/tax%2Ddec" },
        { .input = "https://user@app.sorvi.com.br/app",
            .scheme = "https",
            .username = "user",
            .host = "app.sorvi.com.br",
            .path = "/app",
            .origin = "https://app.sorvi.com.br",
            .href = "https://user@app.sorvi.com.br/app" },
        { .input = "https://user:pw@app.sorvi.com.br/app",
            .scheme = "https",
            .username = "user",
            .password = "pw",
            .host = "app.sorvi.com.br",
            .path = "/app",
            .origin = "https://app.sorvi.com.br",
            .href = "https://user:pw@app.sorvi.com.br/app" },
        // An empty password is dropped.
        { .input = "https://a:@b/",
            .scheme = "https",
            .username = "a",
            .host = "b",
            .path = "/",
            .origin = "https://b",
            .href = "https://a@b/" },
        { .input = "https://:@b/",
            .scheme = "https",
            .host = "b",
            .path = "/",
            .origin = "https://b",
            .href = "https://b/" },
        { .input = "about:blank",
            .scheme = "about",
            .path = "blank",
            .origin = "null",
            .href = "about:blank" },
        { .input = "blob:https://app.sorvi.com.br/uuid",
            .scheme = "blob",
            .path = "https://app.sorvi.com.br/uuid",
            .origin = "https://app.sorvi.com.br",
            .href = "blob:https://app.sorvi.com.br/uuid" },
        { .input = "blob:https://app.sorvi.com.br:8443/uuid",
            .scheme = "blob",
            .path = "https://app.sorvi.com.br:8443/uuid",
            .origin = "https://app.sorvi.com.br:8443",
            .href = "blob:https://app.sorvi.com.br:8443/uuid" },
        { .input = "blob:moldura://localhost/uuid",
            .scheme = "blob",
            .path = "moldura://localhost/uuid",
            .origin = "null",
            .href = "blob:moldura://localhost/uuid" },
        { .input = "data:text/plain,hello",
            .scheme = "data",
            .path = "text/plain,hello",
            .origin = "null",
            .href = "data:text/plain,hello" },
        { .input = "data:", .scheme = "data", .path = "", .origin = "null", .href = "data:" },
        { .input = "mailto:someone@example.com",
            .scheme = "mailto",
            .path = "someone@example.com",
            .origin = "null",
            .href = "mailto:someone@example.com" },
        { .input = "mailto:", .scheme = "mailto", .path = "", .origin = "null", .href = "mailto:" },
        // Internationalised domains, non-transitional: "ß" stays a letter of its own.
        { .input = "https://ação.com.br/",
            .scheme = "https",
            .host = "xn--ao-siap.com.br",
            .path = "/",
            .origin = "https://xn--ao-siap.com.br",
            .href = "https://xn--ao-siap.com.br/" },
        { .input = "https://FAß.example/",
            .scheme = "https",
            .host = "xn--fa-hia.example",
            .path = "/",
            .origin = "https://xn--fa-hia.example",
            .href = "https://xn--fa-hia.example/" },
        { .input = "moldura://localhost/blank.html",
            .scheme = "moldura",
            .host = "localhost",
            .path = "/blank.html",
            .origin = "null",
            .href = "moldura://localhost/blank.html" },
        { .input = "http://moldura.localhost/blank.html",
            .scheme = "http",
            .host = "moldura.localhost",
            .path = "/blank.html",
            .origin = "http://moldura.localhost",
            .href = "http://moldura.localhost/blank.html" },
        { .input = "http://ipc.localhost:80",
            .scheme = "http",
            .host = "ipc.localhost",
            .path = "/",
            .origin = "http://ipc.localhost",
            .href = "http://ipc.localhost/" },
        { .input = "  https://app.sorvi.com.br/a\tp\np  ",
            .scheme = "https",
            .host = "app.sorvi.com.br",
            .path = "/app",
            .origin = "https://app.sorvi.com.br",
            .href = "https://app.sorvi.com.br/app" },
        { .input = "https://[::FFFF:127.0.0.1]:443/",
            .scheme = "https",
            .host = "[::ffff:7f00:1]",
            .path = "/",
            .origin = "https://[::ffff:7f00:1]",
            .href = "https://[::ffff:7f00:1]/" },
        { .input = "", .fails = true },
        { .input = "   ", .fails = true },
        { .input = "app.sorvi.com.br/app", .fails = true },
        { .input = "https://", .fails = true },
        { .input = "https://app.sorvi.com.br:65536/", .fails = true },
        { .input = "https://app sorvi.com.br/", .fails = true },
        { .input = "https://user@/app", .fails = true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = moldura::Url::parse(c.input);
        if (c.fails) {
            EXPECT_FALSE(url);
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->username(), c.username);
        EXPECT_EQ(url->password(), c.password);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->origin().serialize(), c.origin);
        EXPECT_EQ(url->origin().is_opaque(), c.origin == "null");
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(ServiceAddresses, ResolveAgainstTheServicePage)
{
    struct RelativeCase {
        std::string_view input;
        std::string_view href;
    };
    const RelativeCase cases[] = {
        { "/api/document?id=7", "https://app.sorvi.com.br/api/document?id=7" },
        { "devices", "https://app.sorvi.com.br/desktop/devices" },
        { "../conta", "https://app.sorvi.com.br/conta" },
        { "?tab=2", "https://app.sorvi.com.br/desktop/connect?tab=2" },
        { "#top", "https://app.sorvi.com.br/desktop/connect?x=1#top" },
        { "//other.example/page", "https://other.example/page" },
        { "\\\\other.example\\page", "https://other.example/page" },
        { "sorvi-desktop://updates", "sorvi-desktop://updates" },
    };
    auto base = moldura::Url::parse("https://app.sorvi.com.br/desktop/connect?x=1#old");
    ASSERT_TRUE(base);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = moldura::Url::parse(c.input, &*base);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), c.href);
    }
}

} // namespace
} // namespace sorvi_desktop
