#include "service_origins.hpp"
#include "workspace/policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvi_desktop {
namespace {

using test_support::expand;
using test_support::service_origins;

enum class Outcome { Allow, Browser, Refuse, ControlForward, CloseAnswer, Ignore };

std::ostream& operator<<(std::ostream& out, Outcome outcome)
{
    constexpr const char* names[]
        = { "Allow", "Browser", "Refuse", "ControlForward", "CloseAnswer", "Ignore" };
    return out << names[int(outcome)];
}

Outcome outcome_of(const NavigationDecision& decision)
{
    constexpr Outcome by_index[] = { Outcome::Allow, Outcome::Browser, Outcome::Refuse,
        Outcome::ControlForward, Outcome::CloseAnswer, Outcome::Ignore };
    return by_index[decision.index()];
}

struct NavigationCase {
    std::string_view pattern;
    Outcome expected;
};

constexpr std::string_view NONCE = "q3Ysk2C9ZyW0bS1c-7mJt_pDfXo4eRnVhLuAiGwKz8E";

void check_every_origin(std::span<const NavigationCase> cases)
{
    for (const auto& service : service_origins()) {
        for (const auto& c : cases) {
            auto address = expand(c.pattern, service);
            SCOPED_TRACE(address);
            auto url = moldura::Url::parse(address);
            ASSERT_TRUE(url);
            EXPECT_EQ(outcome_of(decide_navigation(*url, service.origin)), c.expected);
        }
    }
}

TEST(Navigation, LocalBlankPage)
{
    const NavigationCase cases[] = {
        { "moldura://localhost/blank.html", Outcome::Allow },
        { "http://moldura.localhost/blank.html", Outcome::Allow },
        { "moldura://localhost/blank.html?x=1", Outcome::Allow },
        { "moldura://localhost/blank.html#top", Outcome::Allow },
        { "http://moldura.localhost/blank.html?x=1#top", Outcome::Allow },
        { "http://moldura.localhost:80/blank.html", Outcome::Allow },
        { "HTTP://MOLDURA.LOCALHOST/blank.html", Outcome::Allow },
        { "MOLDURA://localhost/blank.html", Outcome::Allow },
        { "moldura://localhost/x/../blank.html", Outcome::Allow },
        { "moldura://localhost:80/blank.html", Outcome::Refuse }, // 80 is no default of the shell's scheme
        { "moldura://localhost:8080/blank.html", Outcome::Refuse },
        { "http://moldura.localhost:8080/blank.html", Outcome::Refuse },
        { "moldura://user@localhost/blank.html", Outcome::Refuse },
        { "moldura://:secret@localhost/blank.html", Outcome::Refuse },
        { "http://user:secret@moldura.localhost/blank.html", Outcome::Refuse },
        { "moldura://localhost/index.html", Outcome::Refuse },
        { "http://moldura.localhost/index.html", Outcome::Refuse },
        { "moldura://localhost/Blank.html", Outcome::Refuse },
        { "moldura://localhost/blank.html/", Outcome::Refuse },
        { "moldura://localhost//blank.html", Outcome::Refuse },
        { "moldura://localhost/%62lank.html", Outcome::Refuse },
        { "moldura://localhost/blank%2Ehtml", Outcome::Refuse },
        { "moldura://LOCALHOST/blank.html",
            Outcome::Refuse }, // the host of a scheme of its own stays as written
        { "moldura://moldura.localhost/blank.html", Outcome::Refuse },
        { "http://localhost/blank.html", Outcome::Refuse },
        { "moldura:blank.html", Outcome::Refuse },
        { "{origin}/blank.html", Outcome::Refuse },
        { "https://moldura.localhost/blank.html", Outcome::Browser },
    };
    check_every_origin(cases);
}

TEST(Navigation, WorkspacePages)
{
    const NavigationCase cases[] = {
        { "{origin}/app", Outcome::Allow },
        { "{origin}/app?tab=2", Outcome::Allow },
        { "{origin}/app#resumo", Outcome::Allow },
        { "{origin}/app?tab=2#resumo", Outcome::Allow },
        { "{origin}/desktop/devices", Outcome::Allow },
        { "{origin}/desktop/devices?x=1#y", Outcome::Allow },
        { "https://{host}:443/app", Outcome::Allow },
        { "HTTPS://{HOST}/app", Outcome::Allow },
        { "https://{wide-host}/app", Outcome::Allow },
        { "https://{dotted-host}/app", Outcome::Allow },
        { "https://{unicode-host}/app", Outcome::Allow },
        { "https:\\\\{host}\\app", Outcome::Allow }, // a backslash is a slash in a special address
        { "https:{host}/app", Outcome::Allow },
        { "https://{host}/a\tpp", Outcome::Allow }, // tabs and line breaks are dropped before parsing
        { "https://{host}/app\n", Outcome::Allow },
        { " \t{origin}/app ", Outcome::Allow },
        { "{origin}/x/../app", Outcome::Allow },
        { "{origin}/./app", Outcome::Allow },
        { "{origin}/%2e/app", Outcome::Allow },
        { "https://@{host}/app", Outcome::Allow }, // an empty user information is no user name
        { "{origin}/app/", Outcome::Refuse },
        { "{origin}/App", Outcome::Refuse },
        { "{origin}/APP", Outcome::Refuse },
        { "{origin}/app/more", Outcome::Refuse },
        { "{origin}/apps", Outcome::Refuse },
        { "{origin}//app", Outcome::Refuse },
        { "{origin}/%61pp", Outcome::Refuse },
        { "{origin}/app%2F", Outcome::Refuse },
        { "{origin}/app;x", Outcome::Refuse },
        { "{origin}/desktop", Outcome::Refuse },
        { "{origin}/desktop/devices/", Outcome::Refuse },
        { "{origin}/Desktop/Devices", Outcome::Refuse },
        { "https://user@{host}/app", Outcome::Refuse },
        { "https://:secret@{host}/app", Outcome::Refuse },
        { "https://user:secret@{host}/desktop/devices", Outcome::Refuse },
        { "https://{host}:8443/app", Outcome::Refuse },
        { "http://{host}/app", Outcome::Refuse },
        { "http://{host}:443/app", Outcome::Refuse },
        { "wss://{host}/app", Outcome::Refuse },
        { "https://{host}.evil.example/app", Outcome::Browser },
        { "https://{host}\t.evil.example/app", Outcome::Browser },
        { "https://{host}./app", Outcome::Browser },
        { "https://evil.example/{host}/app", Outcome::Browser },
        { "https://evil.example#@{host}/app", Outcome::Browser },
        { "https://{host}@evil.example/app", Outcome::Refuse }, // the service's host as a user name
        { "blob:{origin}/app", Outcome::Refuse },
        { "view-source:{origin}/app", Outcome::Refuse },
    };
    check_every_origin(cases);
}

TEST(Navigation, ServiceEntryPagesAreRefusedNotOpened)
{
    const NavigationCase cases[] = {
        { "{origin}", Outcome::Refuse },
        { "{origin}/", Outcome::Refuse },
        { "{origin}/conta", Outcome::Refuse },
        { "{origin}/conta?expired=1", Outcome::Refuse },
        { "{origin}/welcome", Outcome::Refuse },
        { "{origin}/oauth/authorize?client=desktop", Outcome::Refuse },
        { "{origin}/desktop/connect?request=abc", Outcome::Refuse },
        { "https://{host}:443/conta", Outcome::Refuse },
        { "{origin}/api/session", Outcome::Refuse },
        { "{origin}/index.html", Outcome::Refuse },
    };
    check_every_origin(cases);
}

TEST(Navigation, DocumentEndpoints)
{
    for (const auto& service : service_origins()) {
        for (auto path : DOCUMENT_PATHS) {
            for (std::string_view suffix : { "", "?id=7", "?id=7#page=2" }) {
                auto address = service.origin + std::string(path) + std::string(suffix);
                SCOPED_TRACE(address);
                EXPECT_EQ(outcome_of(decide_navigation(*moldura::Url::parse(address), service.origin)),
                    Outcome::Allow);
            }
        }
    }
    const NavigationCase cases[] = {
        { "{origin}/api/document/7", Outcome::Refuse },
        { "{origin}/api/documents", Outcome::Refuse },
        { "{origin}/api/tax-dec-2024", Outcome::Refuse },
        { "{origin}/api/document/", Outcome::Refuse },
        { "{origin}/API/document", Outcome::Refuse },
        { "https://user@{host}/api/document", Outcome::Refuse },
        { "https://{host}:8443/api/document", Outcome::Refuse },
        { "http://{host}/api/document", Outcome::Refuse },
        { "https://other.example/api/document", Outcome::Browser },
    };
    check_every_origin(cases);
}

TEST(Navigation, OtherSitesAndSchemes)
{
    const NavigationCase cases[] = {
        { "https://other.example/", Outcome::Browser },
        { "https://other.example/page?q=1#part", Outcome::Browser },
        { "https://other.example:443/page", Outcome::Browser },
        { "https://127.0.0.1/", Outcome::Browser },
        { "https://[::1]/", Outcome::Browser },
        { "https://xn--80ak6aa92e.com/", Outcome::Browser },
        { "https://other.example:444/page", Outcome::Refuse },
        { "https://other.example:8443/page", Outcome::Refuse },
        { "https://user@other.example/page", Outcome::Refuse },
        { "https://user:secret@other.example/page", Outcome::Refuse },
        { "https://:secret@other.example/page", Outcome::Refuse },
        { "http://other.example/page", Outcome::Refuse },
        { "http://127.0.0.1:8080/", Outcome::Refuse },
        { "javascript:alert(1)", Outcome::Refuse },
        { "JavaScript:alert(document.cookie)", Outcome::Refuse },
        { "data:text/html,<p>hi</p>", Outcome::Refuse },
        { "data:text/html;base64,PHA+aGk8L3A+", Outcome::Refuse },
        { "about:blank", Outcome::Refuse },
        { "about:srcdoc", Outcome::Refuse },
        { "mailto:someone@other.example", Outcome::Refuse },
        { "tel:+5511999999999", Outcome::Refuse },
        { "file:///etc/passwd", Outcome::Refuse },
        { "ftp://other.example/file", Outcome::Refuse },
        { "ws://other.example/socket", Outcome::Refuse },
        { "blob:{origin}/6f1c2b4e-1d2a-4c55-9f0e-3b2d8c1a7e90", Outcome::Refuse },
        { "blob:https://other.example/6f1c2b4e-1d2a-4c55-9f0e-3b2d8c1a7e90", Outcome::Refuse },
        { "sorvi-desktop-x://updates", Outcome::Refuse },
    };
    check_every_origin(cases);
}

TEST(Navigation, BrowserGetsTheWholeAddress)
{
    struct Case {
        std::string_view pattern;
        std::string_view opened;
    };
    const Case cases[] = {
        { "https://other.example/page?q=1#part", "https://other.example/page?q=1#part" },
        { "https://OTHER.example:443/a b?c d#e f", "https://other.example/a%20b?c%20d#e%20f" },
        { "https://{host}.evil.example/app", "https://{host}.evil.example/app" },
        { "https://bücher.example/", "https://xn--bcher-kva.example/" },
    };
    for (const auto& service : service_origins()) {
        for (const auto& c : cases) {
            auto address = expand(c.pattern, service);
            SCOPED_TRACE(address);
            auto decision = decide_navigation(*moldura::Url::parse(address), service.origin);
            auto* browser = std::get_if<policy::OpenInSystemBrowser>(&decision);
            ASSERT_TRUE(browser);
            EXPECT_EQ(browser->address, expand(c.opened, service));
            EXPECT_EQ(browser->failure_sentence, "Não foi possível abrir o link no navegador do sistema.");
        }
    }
}

TEST(Navigation, RefusalCarriesItsSentence)
{
    for (std::string_view address : { "https://user@other.example/", "data:text/plain,x", "about:blank" }) {
        SCOPED_TRACE(address);
        auto decision = decide_navigation(*moldura::Url::parse(address));
        auto* refusal = std::get_if<policy::Refuse>(&decision);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->sentence,
            "Abra links externos no navegador. Para entrar novamente, conclua seu trabalho e feche a janela "
            "da "
            "Sorvi.");
    }
}

TEST(Navigation, UpdateRequestsAndOtherPrivateAddresses)
{
    const NavigationCase cases[] = {
        { "sorvi-desktop://updates", Outcome::ControlForward },
        { "sorvi-desktop://updates/", Outcome::ControlForward },
        { "sorvi-desktop://updates/any/path", Outcome::ControlForward },
        { "sorvi-desktop://updates?from=button#x", Outcome::ControlForward },
        { "SORVI-DESKTOP://updates", Outcome::ControlForward },
        { "sorvi-desktop://updates:8080", Outcome::ControlForward },
        { "sorvi-desktop://UPDATES", Outcome::Ignore },
        { "sorvi-desktop://Updates", Outcome::Ignore },
        { "sorvi-desktop://%75pdates", Outcome::Ignore },
        { "sorvi-desktop://updates.example", Outcome::Ignore },
        { "sorvi-desktop:updates", Outcome::Ignore },
        { "sorvi-desktop:/updates", Outcome::Ignore },
        { "sorvi-desktop:///updates", Outcome::Ignore },
        { "sorvi-desktop://", Outcome::Ignore },
        { "sorvi-desktop://elsewhere/x", Outcome::Ignore },
        { "sorvi-desktop://{host}/app", Outcome::Ignore },
        { "sorvi-desktop:close/{nonce}/allow", Outcome::Ignore },
        { "sorvi-desktop://CLOSE/{nonce}/allow", Outcome::Ignore },
    };
    for (const auto& service : service_origins()) {
        for (const auto& c : cases) {
            auto address = test_support::replace_all(expand(c.pattern, service), "{nonce}", NONCE);
            SCOPED_TRACE(address);
            auto url = moldura::Url::parse(address);
            ASSERT_TRUE(url);
            EXPECT_EQ(outcome_of(decide_navigation(*url, service.origin)), c.expected);
        }
    }
}

TEST(Navigation, CloseAnswers)
{
    struct Case {
        std::string_view pattern;
        std::optional<std::string_view> nonce; // as a pattern too; none: the address is dropped
        std::string_view answer;
    };
    const Case cases[] = {
        { "sorvi-desktop://close/{nonce}/allow", "{nonce}", "allow" },
        { "sorvi-desktop://close/{nonce}/busy", "{nonce}", "busy" },
        { "sorvi-desktop://close/{nonce}/cancel", "{nonce}", "cancel" },
        { "sorvi-desktop://close/{nonce}/allow?x=1", "{nonce}", "allow" },
        { "sorvi-desktop://close/{nonce}/allow#x", "{nonce}", "allow" },
        { "sorvi-desktop://close//{nonce}/allow", "{nonce}", "allow" },
        { "sorvi-desktop://close///{nonce}/busy", "{nonce}", "busy" },
        { "SORVI-DESKTOP://close/{nonce}/cancel", "{nonce}", "cancel" },
        // The nonce is matched against the stored challenge's later, byte for byte; here it is only carried.
        { "sorvi-desktop://close/{nonce}x/allow", "{nonce}x", "allow" },
        { "sorvi-desktop://close/%71{nonce}/allow", "%71{nonce}", "allow" },
        { "sorvi-desktop://close//allow", std::nullopt, "" },
        { "sorvi-desktop://close/{nonce}/allow/", std::nullopt, "" },
        { "sorvi-desktop://close/{nonce}//allow", std::nullopt, "" },
        { "sorvi-desktop://close/{nonce}/ALLOW", std::nullopt, "" },
        { "sorvi-desktop://close/{nonce}/Allow", std::nullopt, "" },
        { "sorvi-desktop://close/{nonce}/%61llow", std::nullopt, "" },
        { "sorvi-desktop://close/{nonce}/allow%20", std::nullopt, "" },
        { "sorvi-desktop://close/{nonce}/", std::nullopt, "" },
        { "sorvi-desktop://close/{nonce}", std::nullopt, "" },
        { "sorvi-desktop://close/{nonce}/allowed", std::nullopt, "" },
        { "sorvi-desktop://close/{nonce}/yes", std::nullopt, "" },
        { "sorvi-desktop://close/x/{nonce}/allow", std::nullopt, "" },
        { "sorvi-desktop://close/", std::nullopt, "" },
        { "sorvi-desktop://close", std::nullopt, "" },
        { "sorvi-desktop://close/allow", std::nullopt, "" },
    };
    for (const auto& c : cases) {
        auto address = test_support::replace_all(std::string(c.pattern), "{nonce}", NONCE);
        SCOPED_TRACE(address);
        auto decision = decide_navigation(*moldura::Url::parse(address));
        auto* answer = std::get_if<policy::DeliverCloseAnswer>(&decision);
        if (!c.nonce) {
            EXPECT_EQ(outcome_of(decision), Outcome::Ignore);
            continue;
        }
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->nonce, test_support::replace_all(std::string(*c.nonce), "{nonce}", NONCE));
        EXPECT_EQ(answer->answer, c.answer);
    }
}

} // namespace
} // namespace sorvi_desktop
