// The rules every window system keeps, checked once above the backends: the in-memory backend refuses exactly
// what the real one refuses.

#include <moldura/local_origin.hpp>
#include <moldura/testing.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace moldura;
using moldura::testing::Harness;
using moldura::testing::window_options;

namespace {

struct WindowCase {
    const char* name;
    std::function<void(WindowOptions&)> change;
    std::string refusal; // empty: built
};

} // namespace

// Each row builds a fresh Harness, so a window created by an earlier row can never make the label
// "other" look taken in a later one.
TEST(WindowSystemFront, RefusesAWindowThatBreaksAnyRuleAndBuildsNothing)
{
    // NaN and infinity are captured by reference in their rows (hence [&]); they check that a size
    // is refused when it is not a finite number, not only when it is zero or below.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const WindowCase cases[] = {
        { "a plain window", [](WindowOptions&) {}, "" },
        { "a window with every limit",
            [](WindowOptions& o) {
                // A least width equal to the largest (360 and 360) must be built, since only a
                // least size above its largest is refused; the heights 420 and 900 are an ordinary
                // range.
                o.min_width = 360;
                o.max_width = 360;
                o.min_height = 420;
                o.max_height = 900;
            },
            "" },
        { "no label", [](WindowOptions& o) { o.label = ""; }, "a window needs a label" },
        { "the label of a live window", [](WindowOptions& o) { o.label = "control"; },
            "a window labelled control exists already" },
        { "no address", [](WindowOptions& o) { o.url = ""; }, "the window other needs an address" },
        { "no width", [](WindowOptions& o) { o.width = 0; },
            "the sizes of the window other must be positive pixel counts" },
        { "a negative height", [](WindowOptions& o) { o.height = -1; },
            "the sizes of the window other must be positive pixel counts" },
        { "a width that is no number", [&](WindowOptions& o) { o.width = nan; },
            "the sizes of the window other must be positive pixel counts" },
        { "an endless height", [&](WindowOptions& o) { o.height = infinity; },
            "the sizes of the window other must be positive pixel counts" },
        { "a negative least width", [](WindowOptions& o) { o.min_width = -5; },
            "the sizes of the window other must be positive pixel counts" },
        { "a largest height of nothing", [](WindowOptions& o) { o.max_height = 0; },
            "the sizes of the window other must be positive pixel counts" },
        { "a least width over the largest",
            [](WindowOptions& o) {
                // 500 over 400 is refused even though both are positive, so this rule is checked
                // on its own after the positivity rule.
                o.min_width = 500;
                o.max_width = 400;
            },
            "the least size of the window other exceeds its largest" },
        { "a least height over the largest",
            [](WindowOptions& o) {
                // A least height only half a pixel over the largest (500.5 against 500) is already
                // refused, so the sizes are compared as doubles, not rounded to whole pixels.
                o.min_height = 500.5;
                o.max_height = 500;
            },
            "the least size of the window other exceeds its largest" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A Harness made from a default Builder starts with one window labelled "control", which
        // the next line checks; the "label of a live window" row depends on it.
        Harness h { Builder() };
        ASSERT_TRUE(h.has_window("control"));
        auto options = window_options("other");
        // window_options("other") gives a valid window, and the row's change breaks exactly one
        // rule of it, so the refusal text pins down which check fired.
        c.change(options);
        auto created = h.app().create_window(options);
        // A successful create converts to true and is compared as "", so a row with an empty
        // refusal demands success, while a failing row must match the error text word for word.
        EXPECT_EQ(created ? "" : created.error(), c.refusal);
        // Two windows means "control" plus the new "other"; one means nothing was built.
        EXPECT_EQ(h.backend->windows().size(), c.refusal.empty() ? 2u : 1u);
        // Refused above the backend: it was never asked.
        EXPECT_THAT(h.backend->window("control")->operations, ::testing::ElementsAre("create"));
    }
}

TEST(WindowSystemFront, ALabelIsFreeAgainOnceItsWindowIsGone)
{
    Harness h { Builder() };
    ASSERT_TRUE(h.has_window("control"));
    // The first "other" is built, and a second create with the same label is refused while the
    // first still lives.
    ASSERT_TRUE(h.app().create_window(window_options("other")));
    EXPECT_FALSE(h.app().create_window(window_options("other")));
    // The destroy runs inside the backend's sync, and the create after it must succeed, so the
    // label is released once its window is destroyed.
    h.backend->sync([&] { h.app().window("other")->destroy(); });
    EXPECT_TRUE(h.app().create_window(window_options("other")));
}

// Each row's operation is run on the "control" window; allowed is the result the operation must
// return.
struct WebViewCase {
    const char* name;
    std::function<bool(const Window&)> operation;
    bool allowed;
    // What the backend records when it is asked; nothing when the front refused.
    std::vector<std::string> recorded;
};

TEST(WindowSystemFront, RefusesAnEmptyAddressAndACookieWithoutNameOrDomain)
{
    const WebViewCase cases[] = {
        { "an address", [](const Window& w) { return w.navigate("https://app.test/app"); }, true,
            { "load https://app.test/app" } },
        { "a page name", [](const Window& w) { return w.navigate("blank.html"); }, true,
            { "load blank.html" } },
        { "an empty address", [](const Window& w) { return w.navigate(""); }, false, {} },
        { "a cookie",
            [](const Window& w) {
                // The cookie fields are given as name, value and domain: an empty value is still
                // recorded, while an empty name or an empty domain is refused.
                return w.set_cookie({ "sessao", "x", "app.test" });
            },
            true, { "cookie sessao" } },
        { "a cookie without a value",
            [](const Window& w) {
                return w.set_cookie({ "sessao", "", "app.test" });
            },
            true, { "cookie sessao" } },
        { "a nameless cookie",
            [](const Window& w) {
                return w.set_cookie({ "", "x", "app.test" });
            },
            false, {} },
        { "a cookie without a domain",
            [](const Window& w) {
                return w.set_cookie({ "sessao", "x", "" });
            },
            false, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h { Builder() };
        ASSERT_TRUE(h.has_window("control"));
        // The Window handle is copied out of the lookup so the row's lambda can take it by const
        // reference inside sync.
        auto control = *h.app().window("control");
        bool done = false;
        h.backend->sync([&] { done = c.operation(control); });
        EXPECT_EQ(done, c.allowed);
        auto operations = h.backend->window("control")->operations;
        // The first recorded operation is the "create" from start-up, so it is dropped; what
        // remains is only what the row's operation asked of the backend, and it is empty when the
        // front refused.
        operations.erase(operations.begin());
        EXPECT_EQ(operations, c.recorded);
    }
}

TEST(LocalOrigin, APageNameBecomesAnAddressOfTheLocalOriginByOneRule)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "index.html", "moldura://localhost/index.html" },
        { "/index.html", "moldura://localhost/index.html" },
        { "//index.html", "moldura://localhost/index.html" },
        { "pasta/blank.html?x=1#y", "moldura://localhost/pasta/blank.html?x=1#y" },
        { "pasta/a:b.html", "moldura://localhost/pasta/a:b.html" },
        { "1abc:x", "moldura://localhost/1abc:x" },
        { ":x", "moldura://localhost/:x" },
        { "", "moldura://localhost/" },
        { "https://app.example.test/app", "https://app.example.test/app" },
        { "moldura://localhost/control.js", "moldura://localhost/control.js" },
        { "about:blank", "about:blank" },
        { "x-my.scheme+1:rest", "x-my.scheme+1:rest" },
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(page_address(url), expected);
    }
}

TEST(LocalOrigin, EveryWindowLoadsAPageNameAtTheLocalOrigin)
{
    Harness h { Builder() };
    ASSERT_TRUE(h.has_window("control"));
    // The second argument to window_options is the page; its leading slash is dropped when it
    // becomes an address of the local origin.
    ASSERT_TRUE(h.app().create_window(window_options("other", "/pasta/a.html")));
    EXPECT_EQ(h.backend->window("other")->url, "moldura://localhost/pasta/a.html");
    EXPECT_EQ(h.backend->window("control")->url, "moldura://localhost/index.html");
}
