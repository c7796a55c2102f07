/*
 * Checks asset_path, which turns a request of the local origin into the percent-decoded path the
 * host is asked for. The host must be localhost in either letter case, with no port and no user
 * part. Query and fragment are dropped, and an empty path becomes "/". An encoded slash or NUL,
 * another host, or a URI with no authority yields nothing.
 */
#include "addresses.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace moldura::gtk {
namespace {

TEST(Addresses, RequestsOfTheLocalOriginNameOnePath)
{
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        { "moldura://localhost/index.html", "/index.html" },
        { "moldura://LOCALHOST/index.html", "/index.html" },
        { "moldura://localhost/", "/" },
        { "moldura://localhost", "/" },
        { "moldura://localhost/a%20b/c.js?v=2#top", "/a b/c.js" },
        { "moldura://localhost/p%C3%A1gina.html", "/página.html" },
        { "moldura://localhost/a%2Fb.html", std::nullopt },
        { "moldura://localhost/a%00b.html", std::nullopt },
        { "moldura://other/index.html", std::nullopt },
        { "moldura://localhost:8080/index.html", std::nullopt },
        { "moldura://user@localhost/index.html", std::nullopt },
        { "moldura:index.html", std::nullopt },
    };
    for (const auto& [uri, expected] : cases) {
        SCOPED_TRACE(uri);
        auto path = asset_path(uri);
        ASSERT_EQ(path.has_value(), expected.has_value());
        if (path) {
            EXPECT_EQ(*path, *expected);
        }
    }
}

} // namespace
} // namespace moldura::gtk
