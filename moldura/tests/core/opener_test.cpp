// The system-browser opener against a browser of the test's own, found as the desktop's default handler.

#include <moldura/opener.hpp>
#include <moldura/system_browser.hpp>

#include <gtest/gtest.h>

#include <chrono>

using moldura::testing::SystemBrowser;

namespace {

// One address to hand to the opener; the test compares it with what the browser records.
struct Opened {
    const char* address;
};

} // namespace

// The addresses carry spaces, a query and fragment, shell metacharacters and both kinds of quote.
// The equality at the end therefore holds only if the text reaches the browser as one argument,
// neither split nor expanded.
TEST(Opener, HandsTheWholeAddressToTheDefaultBrowserAsOneArgument)
{
    auto& browser = SystemBrowser::instance();
    browser.set_startable(true);
    const Opened cases[] = {
        { "https://example.org/" },
        { "https://example.org/a b?q=1&r=2#frag" },
        { "https://example.org/;rm -rf ~;$(echo x)`y`" },
        { "http://example.org/x'y\"z" },
    };
    for (const auto& c : cases) {
        auto before = browser.addresses().size();
        ASSERT_TRUE(moldura::open_in_browser_detached(c.address)) << c.address;
        // The browser records the address once it has started, not when the call returns, so the
        // test waits for the count to grow by one before it reads the last entry.
        ASSERT_TRUE(browser.wait_for(before + 1)) << c.address;
        EXPECT_EQ(browser.addresses().back(), c.address);
    }
    auto before = browser.addresses().size();
    ASSERT_TRUE(moldura::open_in_browser_and_wait("https://example.org/waited"));
    ASSERT_TRUE(browser.wait_for(before + 1));
    EXPECT_EQ(browser.addresses().back(), "https://example.org/waited");
}

TEST(Opener, ReportsABrowserThatCannotBeStarted)
{
    auto& browser = SystemBrowser::instance();
    browser.set_startable(false);
    auto before = browser.addresses().size();
    EXPECT_FALSE(moldura::open_in_browser_detached("https://example.org/never"));
    EXPECT_FALSE(moldura::open_in_browser_and_wait("https://example.org/never"));
    // A scheme the desktop has no handler for, with no other opener on the path.
    browser.set_startable(true);
    EXPECT_FALSE(moldura::open_in_browser_detached("x-unknown-scheme:nothing"));
    // None of the three refused calls may leave an address with the browser.
    EXPECT_EQ(browser.addresses().size(), before);
}
