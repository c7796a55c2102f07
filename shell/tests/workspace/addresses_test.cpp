#include "service_origins.hpp"
#include "workspace/addresses.hpp"

#include <gtest/gtest.h>

#include <span>

#include <string>
#include <string_view>

namespace sorvi_desktop {
namespace {

using test_support::expand;
using test_support::service_origins;

struct PredicateCase {
    std::string_view pattern;
    bool expected;
};

template <class Predicate> void check_every_origin(std::span<const PredicateCase> cases, Predicate predicate)
{
    for (const auto& service : service_origins()) {
        for (const auto& c : cases) {
            auto address = expand(c.pattern, service);
            SCOPED_TRACE(address);
            auto url = moldura::Url::parse(address);
            ASSERT_TRUE(url);
            EXPECT_EQ(predicate(*url, service.origin), c.expected);
        }
    }
}

// Every comparison is against the setting byte for byte, so a setting that is not its own origin's
// serialisation (a trailing slash, a capital, a port, a Unicode host) would silently refuse the whole
// service.
TEST(ServiceOrigin, IsItsOwnOriginSerialisation)
{
    auto url = moldura::Url::parse(SERVICE_ORIGIN);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_TRUE(url->username().empty());
    EXPECT_FALSE(url->password());
    EXPECT_FALSE(url->port());
    EXPECT_EQ(url->path(), "/");
    EXPECT_FALSE(url->query());
    EXPECT_FALSE(url->fragment());
    EXPECT_EQ(url->origin().serialize(), SERVICE_ORIGIN);
}

TEST(Addresses, SameOriginAsTheService)
{
    const PredicateCase cases[] = {
        { "{origin}", true },
        { "{origin}/any/path?q=1#f", true },
        { "https://{host}:443/x", true },
        { "HTTPS://{HOST}/x", true },
        { "https://{wide-host}/x", true },
        { "https://{dotted-host}/x", true },
        { "https://{unicode-host}/x", true },
        { "https://user:secret@{host}/x", true },
        { "blob:{origin}/6f1c2b4e-1d2a-4c55-9f0e-3b2d8c1a7e90", true },
        { "https://{host}:8443/x", false },
        { "http://{host}/x", false },
        { "wss://{host}/x", false },
        { "https://{host}./x", false },
        { "https://{host}.evil.example/x", false },
        { "https://evil.example/{host}", false },
        { "https://www.{host}/x", false },
        { "blob:https://other.example/6f1c2b4e", false },
        { "data:text/html,x", false },
        { "about:blank", false },
        { "moldura://localhost/blank.html", false },
    };
    check_every_origin(cases, [](const moldura::Url& url, std::string_view origin) {
        return is_same_origin_as_service(url, origin);
    });
}

TEST(Addresses, OpensInSystemBrowser)
{
    const PredicateCase cases[] = {
        { "https://other.example/", true },
        { "https://other.example/page?q=1#part", true },
        { "https://other.example:443/page", true },
        { "https://127.0.0.1/page", true },
        { "https://moldura.localhost/blank.html", true },
        { "https://{host}.evil.example/app", true },
        { "https://@other.example/page", true }, // an empty user information is no user name
        { "{origin}", true },
        { "{origin}/", true },
        { "{origin}/conta", true },
        { "{origin}/welcome", true },
        { "{origin}/oauth/authorize?client=x", true },
        { "{origin}/desktop/connect?request=abc#x", true },
        { "https://{host}:443/conta", true },
        { "https://other.example:444/page", false },
        { "https://other.example:8443/page", false },
        { "https://user@other.example/page", false },
        { "https://:secret@other.example/page", false },
        { "https://user:secret@other.example/page", false },
        { "http://other.example/page", false },
        { "ftp://other.example/file", false },
        { "wss://other.example/socket", false },
        { "mailto:someone@other.example", false },
        { "javascript:alert(1)", false },
        { "data:text/html,x", false },
        { "blob:https://other.example/6f1c2b4e", false },
        { "{origin}/app", false },
        { "{origin}/desktop/devices", false },
        { "{origin}/api/document", false },
        { "{origin}/conta/", false },
        { "{origin}/Conta", false },
        { "{origin}/%63onta", false },
        { "{origin}/desktop/connect/x", false },
        { "https://user@{host}/conta", false },
        { "https://{host}:8443/conta", false },
    };
    check_every_origin(cases, [](const moldura::Url& url, std::string_view origin) {
        return opens_in_system_browser(url, origin);
    });
}

TEST(Addresses, DocumentEndpoints)
{
    for (const auto& service : service_origins()) {
        for (auto path : DOCUMENT_PATHS) {
            for (std::string_view suffix : { "", "?id=7", "#page=2", "?id=7&x=%20#f" }) {
                auto address = service.origin + std::string(path) + std::string(suffix);
                SCOPED_TRACE(address);
                EXPECT_TRUE(is_document_url(*moldura::Url::parse(address), service.origin));
            }
            for (auto other : { "https://other.example" + std::string(path),
                     "https://user@" + service.host + std::string(path),
                     "https://:secret@" + service.host + std::string(path),
                     "http://" + service.host + std::string(path),
                     "https://" + service.host + ":8443" + std::string(path),
                     service.origin + std::string(path) + "/", service.origin + std::string(path) + "x",
                     service.origin + std::string(path) + "/more",
                     service.origin + test_support::upper(std::string(path)),
                     service.origin + "/" + std::string(path) }) {
                SCOPED_TRACE(other);
                EXPECT_FALSE(is_document_url(*moldura::Url::parse(other), service.origin));
            }
        }
    }
}

TEST(Addresses, DocumentEndpointsAreExactlyTheTen)
{
    const PredicateCase cases[] = {
        { "{origin}/api/tax-dec", true },
        { "{origin}/api/tax-archive-document?year=2024", true },
        { "{origin}/api", false },
        { "{origin}/api/", false },
        { "{origin}/api/session", false },
        { "{origin}/api/desktop/start", false },
        { "{origin}/api/tax", false },
        { "{origin}/api/documents", false },
        { "{origin}/api/%64ocument", false },
        { "{origin}/api/document%2F", false },
        { "{origin}/app", false },
        { "blob:{origin}/api/document", false },
    };
    check_every_origin(
        cases, [](const moldura::Url& url, std::string_view origin) { return is_document_url(url, origin); });
}

} // namespace
} // namespace sorvi_desktop
