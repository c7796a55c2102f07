#include "service_origins.hpp"
#include "workspace/policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sorvi_desktop {
namespace {

using test_support::expand;
using test_support::service_origins;

enum class Opens { Here, Browser, Nothing };

std::ostream& operator<<(std::ostream& out, Opens opens)
{
    constexpr const char* names[] = { "Here", "Browser", "Nothing" };
    return out << names[int(opens)];
}

Opens opens_of(const NewWindowDecision& decision)
{
    constexpr Opens by_index[] = { Opens::Here, Opens::Browser, Opens::Nothing };
    return by_index[decision.index()];
}

TEST(NewWindow, DecidesEveryAddress)
{
    struct Case {
        std::string_view pattern;
        Opens expected;
    };
    const Case cases[] = {
        { "{origin}/api/document", Opens::Here },
        { "{origin}/api/tax-dec?year=2025", Opens::Here },
        { "{origin}/api/tax-archive-document#p=3", Opens::Here },
        { "https://{host}:443/api/book-export", Opens::Here },
        { "HTTPS://{HOST}/api/tax-export", Opens::Here },
        { "https://{unicode-host}/api/tax-full-dec", Opens::Here },
        { "https://other.example/page", Opens::Browser },
        { "https://other.example:443/page?q=1", Opens::Browser },
        { "https://{host}.evil.example/api/document", Opens::Browser },
        { "https://moldura.localhost/blank.html", Opens::Browser },
        // The service's entry pages leave for the browser from here, unlike a navigation.
        { "{origin}", Opens::Browser },
        { "{origin}/", Opens::Browser },
        { "{origin}/conta", Opens::Browser },
        { "{origin}/welcome", Opens::Browser },
        { "{origin}/oauth/authorize?client=desktop", Opens::Browser },
        { "{origin}/desktop/connect?request=abc", Opens::Browser },
        { "https://{host}:443/conta", Opens::Browser },
        { "{origin}/app", Opens::Nothing },
        { "{origin}/app?x=1", Opens::Nothing },
        { "{origin}/desktop/devices", Opens::Nothing },
        { "{origin}/conta/", Opens::Nothing },
        { "{origin}/Conta", Opens::Nothing },
        { "{origin}/api/document/7", Opens::Nothing },
        { "https://user@{host}/conta", Opens::Nothing },
        { "https://user@{host}/api/document", Opens::Nothing },
        { "https://{host}:8443/api/document", Opens::Nothing },
        { "https://{host}:8443/conta", Opens::Nothing },
        { "http://{host}/api/document", Opens::Nothing },
        { "http://other.example/page", Opens::Nothing },
        { "https://other.example:8443/page", Opens::Nothing },
        { "https://user@other.example/page", Opens::Nothing },
        { "moldura://localhost/blank.html", Opens::Nothing },
        { "http://moldura.localhost/blank.html", Opens::Nothing },
        { "sorvi-desktop://updates", Opens::Nothing },
        { "sorvi-desktop://close/q3Ysk2C9ZyW0bS1c-7mJt_pDfXo4eRnVhLuAiGwKz8E/allow", Opens::Nothing },
        { "javascript:alert(1)", Opens::Nothing },
        { "about:blank", Opens::Nothing },
        { "data:text/html,x", Opens::Nothing },
        { "blob:{origin}/6f1c2b4e-1d2a-4c55-9f0e-3b2d8c1a7e90", Opens::Nothing },
        { "mailto:someone@other.example", Opens::Nothing },
    };
    for (const auto& service : service_origins()) {
        for (const auto& c : cases) {
            auto address = expand(c.pattern, service);
            SCOPED_TRACE(address);
            auto url = moldura::Url::parse(address);
            ASSERT_TRUE(url);
            auto decision = decide_new_window(*url, service.origin);
            EXPECT_EQ(opens_of(decision), c.expected);
            if (auto* browser = std::get_if<policy::OpenInSystemBrowser>(&decision)) {
                EXPECT_EQ(browser->address, url->href());
                EXPECT_EQ(
                    browser->failure_sentence, "Não foi possível abrir o link no navegador do sistema.");
            }
        }
    }
}

TEST(NewWindow, EveryDocumentEndpointOpensHere)
{
    for (const auto& service : service_origins()) {
        for (auto path : DOCUMENT_PATHS) {
            auto address = service.origin + std::string(path) + "?id=1";
            SCOPED_TRACE(address);
            EXPECT_EQ(
                opens_of(decide_new_window(*moldura::Url::parse(address), service.origin)), Opens::Here);
        }
    }
}

moldura::DownloadNotice requested(std::string url)
{
    moldura::DownloadNotice notice;
    notice.kind = moldura::DownloadNotice::Kind::Requested;
    notice.url = std::move(url);
    notice.destination = "/home/user/Downloads/file";
    return notice;
}

TEST(Download, StartsOnlyFromTheService)
{
    struct Case {
        std::string_view pattern;
        bool starts;
    };
    const Case cases[] = {
        { "{origin}/api/document?id=7", true },
        { "{origin}/files/extrato.csv", true },
        { "{origin}/", true },
        { "{origin}", true },
        { "{origin}/app#x", true },
        { "https://{host}:443/files/extrato.csv", true },
        { "HTTPS://{HOST}/files/extrato.csv", true },
        { "https://{unicode-host}/files/extrato.csv", true },
        { "https://user:secret@{host}/files/extrato.csv", true },
        { "https://user@{host}/files/extrato.csv", true },
        { "blob:{origin}/6f1c2b4e-1d2a-4c55-9f0e-3b2d8c1a7e90", true },
        { "https://other.example/files/extrato.csv", false },
        { "https://{host}.evil.example/files/extrato.csv", false },
        { "https://{host}:8443/files/extrato.csv", false },
        { "http://{host}/files/extrato.csv", false },
        { "wss://{host}/files", false },
        { "data:text/plain,hi", false },
        { "data:application/pdf;base64,JVBERi0=", false },
        { "blob:https://other.example/6f1c2b4e-1d2a-4c55-9f0e-3b2d8c1a7e90", false },
        { "blob:null/6f1c2b4e", false },
        { "moldura://localhost/blank.html", false },
        { "http://moldura.localhost/blank.html", false },
        { "file:///home/user/file", false },
        { "about:blank", false },
        { "not an address", false },
        { "", false },
        { "https://exa mple.com/", false },
    };
    for (const auto& service : service_origins()) {
        for (const auto& c : cases) {
            auto address = expand(c.pattern, service);
            SCOPED_TRACE(address);
            EXPECT_EQ(handle_download(requested(address), service.origin), c.starts);
        }
    }
}

TEST(Download, FinishedIsAcknowledgedWhateverItWas)
{
    for (std::string url : { std::string(SERVICE_ORIGIN) + "/files/extrato.csv",
             std::string("https://other.example/x"), std::string("not an address") }) {
        for (bool success : { true, false }) {
            SCOPED_TRACE(url);
            moldura::DownloadNotice notice;
            notice.kind = moldura::DownloadNotice::Kind::Finished;
            notice.url = url;
            notice.success = success;
            EXPECT_TRUE(handle_download(notice));
        }
    }
}

} // namespace
} // namespace sorvi_desktop
