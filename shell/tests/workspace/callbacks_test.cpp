// The workspace web view's callbacks as the engine calls them, on the headless backend, with a system browser
// of the test's own.

#include "program.hpp"

#include "core/helpers.hpp"
#include "core/page_script.hpp"
#include "core/service.hpp"
#include "workspace/callbacks.hpp"
#include "workspace/messages.hpp"

#include <algorithm>

using namespace sorvi_desktop;
using namespace workspace_testing;
using moldura::testing::SystemBrowser;

namespace {

const std::string service(SERVICE_ORIGIN);

// The operations that bring a window forward, as often as they were asked since `from`.
std::size_t times_brought_forward(const std::vector<std::string>& operations, std::size_t from)
{
    std::vector<std::string> since(operations.begin() + static_cast<std::ptrdiff_t>(from), operations.end());
    std::size_t count = 0;
    for (std::size_t i = 0; i + 2 < since.size(); ++i) {
        if (since[i] == "show" && since[i + 1] == "unminimize" && since[i + 2] == "focus")
            ++count;
    }
    return count;
}

struct NavigationCase {
    std::string address;
    bool loads;
    bool to_browser;
    std::string_view sentence; // empty: none
    bool control_forward;
    bool browser_startable = true;
};

} // namespace

TEST(HandleNavigation, EachDecisionHasItsSideEffects)
{
    const NavigationCase cases[] = {
        { "moldura://localhost/blank.html?x#y", true, false, "", false },
        { "http://moldura.localhost/blank.html", true, false, "", false },
        { service + "/app?tab=1#top", true, false, "", false },
        { service + ":443/desktop/devices", true, false, "", false },
        { service + "/api/document?id=7", true, false, "", false },
        { "https://example.org/page?q=1#frag", false, true, "", false },
        { "https://moldura.localhost/blank.html", false, true, "", false },
        { "https://example.org/page", false, false, messages::browser_link_failed, true, false },
        { service + "/conta", false, false, messages::open_external_links, true },
        { service + "/app/", false, false, messages::open_external_links, true },
        { "https://user@" + service.substr(8) + "/app", false, false, messages::open_external_links, true },
        { "https://example.org:8443/x", false, false, messages::open_external_links, true },
        { "http://example.org/x", false, false, messages::open_external_links, true },
        { "moldura://localhost/index.html", false, false, messages::open_external_links, true },
        { "mailto:someone@example.org", false, false, messages::open_external_links, true },
        { "data:text/html,x", false, false, messages::open_external_links, true },
        { "about:blank", false, false, messages::open_external_links, true },
        { "sorvi-desktop://updates", false, false, "", true },
        { "sorvi-desktop://updates/any/path?q=1", false, false, "", true },
        { "sorvi-desktop://UPDATES", false, false, "", false },
        { "sorvi-desktop:updates", false, false, "", false },
        { "sorvi-desktop://other/x", false, false, "", false },
        // Without a challenge, a well-formed answer does nothing.
        { "sorvi-desktop://close/" + std::string(TOKEN) + "/allow", false, false, "", false },
        // What the URL parser rejects is cancelled without a word.
        { "https://[::1", false, false, "", false },
    };
    Program program;
    ASSERT_EQ(program.open(), (std::expected<void, Message> {}));
    auto& browser = SystemBrowser::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        browser.set_startable(c.browser_startable);
        auto before = browser.addresses().size();
        auto control_before = program.operations("control").size();
        auto workspace_url = program.backend->window("workspace")->url;

        EXPECT_EQ(program.backend->page_navigates("workspace", c.address), c.loads);
        if (!c.loads) {
            EXPECT_EQ(program.backend->window("workspace")->url, workspace_url);
        }
        auto sentences = program.sentences();
        if (c.sentence.empty()) {
            EXPECT_TRUE(sentences.empty());
        } else {
            EXPECT_EQ(sentences, std::vector<std::string> { std::string(c.sentence) });
        }
        EXPECT_EQ(times_brought_forward(program.operations("control"), control_before),
            c.control_forward ? 1u : 0u);
        if (c.to_browser) {
            ASSERT_TRUE(browser.wait_for(before + 1));
            EXPECT_EQ(browser.addresses().back(), moldura::Url::parse(c.address)->href());
        } else {
            EXPECT_EQ(browser.addresses().size(), before);
        }
        program.backend->page_navigates("workspace", service + "/app");
        program.sentences();
    }
    browser.set_startable(true);
}

struct NewWindowCase {
    std::string address;
    moldura::NewWindowAnswer answer;
    bool to_browser;
    std::string_view sentence;
    bool browser_startable = true;
};

TEST(HandleNewWindow, OnlyDocumentsOpenAndSuitableLinksGoToTheBrowser)
{
    using enum moldura::NewWindowAnswer;
    const NewWindowCase cases[] = {
        { service + "/api/tax-document", Allow, false, "" },
        { service + "/api/document?id=3", Allow, false, "" },
        { "https://example.org/x?y#z", Deny, true, "" },
        { service + "/conta", Deny, true, "" },
        { service + "/", Deny, true, "" },
        { service + "/app", Deny, false, "" },
        { "moldura://localhost/blank.html", Deny, false, "" },
        { "http://example.org/x", Deny, false, "" },
        { "https://example.org:8443/x", Deny, false, "" },
        { "https://example.org/x", Deny, false, messages::browser_link_failed, false },
        { "not an address", Deny, false, "" },
    };
    Program program;
    ASSERT_EQ(program.open(), (std::expected<void, Message> {}));
    auto& browser = SystemBrowser::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        browser.set_startable(c.browser_startable);
        auto before = browser.addresses().size();
        auto control_before = program.operations("control").size();
        EXPECT_EQ(program.backend->page_opens_window("workspace", c.address), c.answer);
        auto sentences = program.sentences();
        EXPECT_EQ(sentences.size(), c.sentence.empty() ? 0u : 1u);
        if (!c.sentence.empty()) {
            EXPECT_EQ(sentences.front(), c.sentence);
            EXPECT_EQ(times_brought_forward(program.operations("control"), control_before), 1u);
        }
        if (c.to_browser) {
            ASSERT_TRUE(browser.wait_for(before + 1));
            EXPECT_EQ(browser.addresses().back(), moldura::Url::parse(c.address)->href());
        } else {
            EXPECT_EQ(browser.addresses().size(), before);
        }
    }
    browser.set_startable(true);
    // No window of the program's own was made for any of them.
    EXPECT_EQ(program.backend->windows().size(), 2u);
}

TEST(HandleDownload, OnlyTheServicesOriginDownloads)
{
    const std::pair<std::string, bool> cases[] = {
        { service + "/api/document?id=1", true },
        { "blob:" + service + "/5d3e-11", true },
        { "https://user:pw@" + service.substr(8) + "/file", true },
        { "https://example.org/file.pdf", false },
        { "data:application/pdf;base64,AAAA", false },
        { service + ":8443/file", false },
        { "http://" + service.substr(8) + "/file", false },
        { "no address", false },
    };
    Program program;
    ASSERT_EQ(program.open(), (std::expected<void, Message> {}));
    for (const auto& [address, starts] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(program.backend->page_downloads("workspace", address), starts);
        EXPECT_TRUE(program.sentences().empty());
    }
}

TEST(DenyPermissionRequest, EveryKindIsDenied)
{
    Program program;
    ASSERT_EQ(program.open(), (std::expected<void, Message> {}));
    for (auto kind : { "geolocation", "notifications", "media", "clipboard", "pointer-lock", "device-info",
             "website-data-access", "other" }) {
        EXPECT_FALSE(program.backend->page_asks_permission("workspace", kind)) << kind;
    }
    EXPECT_TRUE(program.sentences().empty());
}

TEST(HandlePageLoad, AfterAnAnnouncementEachFinishedLoadShowsTheNotice)
{
    Program program;
    ASSERT_EQ(program.open(), (std::expected<void, Message> {}));
    auto shown = [&] {
        auto evaluated = program.backend->window("workspace")->evaluated;
        return std::ranges::count(evaluated, SHOW_UPDATE_SCRIPT());
    };
    program.backend->page_navigates("workspace", service + "/desktop/devices");
    ASSERT_TRUE(program.backend->wait_until([] { return true; }));
    EXPECT_EQ(shown(), 0);

    program.state().update_announced.store(true);
    program.backend->page_navigates("workspace", service + "/app");
    EXPECT_TRUE(program.backend->wait_until([&] { return shown() == 1; }));
    // A started load alone shows nothing; a finished one shows the notice again.
    program.app().post([app = program.app()] { handle_page_load(app, moldura::PageLoad::Started); });
    program.app().post([app = program.app()] { handle_page_load(app, moldura::PageLoad::Finished); });
    EXPECT_TRUE(program.backend->wait_until([&] { return shown() == 2; }));
    EXPECT_TRUE(program.sentences().empty());
}
