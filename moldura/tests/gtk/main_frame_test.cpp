// The navigation callback against the real engine and an HTTPS server on loopback: it is put the main frame's
// navigations, each server redirect included, and never a subframe's, which load as the engine decides.

#include "harness.hpp"
#include "test_tls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace moldura::testing {
namespace {

class Requests {
public:
    void add(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
    }
    bool contains(const std::string& path) const
    {
        std::lock_guard lock(mutex_);
        return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
};

void serve(TestServer& server, Requests& requests)
{
    auto page = [&](const char* path, std::string html) {
        server.route(path, [&requests, html](const ReceivedRequest& request) {
            requests.add(std::string(request.path()));
            return html_page(html);
        });
    };
    auto redirect = [&](const char* path, const char* to) {
        server.route(path, [&requests, to](const ReceivedRequest& request) {
            requests.add(std::string(request.path()));
            return respond(302, { { "Location", to } }, "");
        });
    };
    page("/top",
        "<title>topo</title><body><iframe id=a src=\"/frame\"></iframe>"
        "<iframe id=b src=\"/refused-frame\"></iframe><iframe id=c src=\"/frame-redirect\"></iframe></body>");
    page("/frame", "<p id=text>quadro</p>");
    page("/refused-frame", "<p id=text>quadro recusado</p>");
    page("/refused-frame-next", "<p id=text>seguinte</p>");
    redirect("/frame-redirect", "/refused-frame-target");
    page("/refused-frame-target", "<p id=text>alvo do quadro</p>");
    redirect("/redirect", "/target");
    page("/target", "<title>alvo</title><body></body>");
    redirect("/redirect-onward", "/refused-target");
    page("/refused-target", "<title>recusado</title>");
    page("/refused", "<title>recusado</title>");
}

// Whether the frame of that id shows the text, read from the main frame (the frames are of its origin).
std::string frame_text(const char* id)
{
    return std::string("document.getElementById('") + id
        + "').contentDocument?.getElementById('text')?.textContent ?? null";
}

TEST(MainFrame, OnlyItsNavigationsAndRedirectsAreAskedAndSubframesLoadRegardless)
{
    TestServer server(loopback_identity());
    Requests requests;
    serve(server, requests);
    const std::string origin = server.origin();

    Harness h;
    add_page(h.host, "/start.html", "<title>início</title>");
    h.settings.trusted_certificates = loopback_trust();
    h.run([&] {
        std::vector<std::string> asked;
        // From the local origin to the server: the engine moves the page to a web process of the server's
        // site, whose requests are asked about as the first one's were.
        auto options = h.window_options("start.html");
        options.callbacks.navigation = [&](const std::string& url) {
            asked.push_back(url);
            return url.find("refused") == std::string::npos;
        };
        auto id = h.open(options);
        ASSERT_TRUE(id);
        WebKitWebView* view = h.backend.native_view(*id);
        ASSERT_TRUE(h.wait_loaded("moldura://localhost/start.html"));
        ASSERT_TRUE(h.backend.load_url(*id, origin + "/top"));

        // A page with frames: the page is asked for, its frames are not, the refused-looking ones included,
        // and every frame loads, through a server redirect too.
        ASSERT_TRUE(h.wait_loaded(origin + "/top"));
        auto frames = "[" + frame_text("a") + ", " + frame_text("b") + ", " + frame_text("c") + "]";
        ASSERT_TRUE(h.wait_for([&] {
            return h.read(*id, frames) == nlohmann::json({ "quadro", "quadro recusado", "alvo do quadro" });
        }));
        EXPECT_EQ(asked, (std::vector<std::string> { "moldura://localhost/start.html", origin + "/top" }));
        asked.clear();

        // A frame navigating itself is not asked either.
        ASSERT_TRUE(h.backend.evaluate_script(*id, "frames[1].location.href = '/refused-frame-next'"));
        ASSERT_TRUE(h.wait_for([&] { return h.read(*id, frame_text("b")) == "seguinte"; }));
        EXPECT_TRUE(asked.empty());

        // A top-level server redirect: the address asked for, then its target.
        asked.clear();
        ASSERT_TRUE(h.backend.load_url(*id, origin + "/redirect"));
        ASSERT_TRUE(h.wait_loaded(origin + "/target"));
        EXPECT_EQ(asked, (std::vector<std::string> { origin + "/redirect", origin + "/target" }));

        // Refused top-level navigations do not load: neither a page's own nor the target of a redirect.
        struct RefusalCase {
            const char* how;
            const char* path;
            std::vector<std::string> asked;
            const char* never_requested;
        };
        const RefusalCase refusals[] = {
            { "location", "/refused", { "/refused" }, "/refused" },
            { "load_url", "/redirect-onward", { "/redirect-onward", "/refused-target" }, "/refused-target" },
        };
        for (const auto& c : refusals) {
            SCOPED_TRACE(c.path);
            asked.clear();
            h.loads.clear();
            std::optional<std::string> while_refused;
            ASSERT_TRUE(h.wait_refused_load(
                view,
                [&] {
                    if (std::string(c.how) == "location")
                        h.backend.evaluate_script(*id, std::string("location.href = '") + c.path + "'");
                    else
                        h.backend.load_url(*id, origin + c.path);
                },
                [&] { while_refused = h.backend.current_url(*id); }));
            // Even while the engine still ends the refused load, the window's address is its page's.
            EXPECT_EQ(while_refused, origin + "/target");
            std::vector<std::string> expected;
            for (const auto& path : c.asked)
                expected.push_back(origin + path);
            EXPECT_EQ(asked, expected);
            EXPECT_FALSE(requests.contains(c.never_requested));
            EXPECT_EQ(h.read(*id, "[location.href, document.title]"),
                nlohmann::json({ origin + "/target", "alvo" }));
            EXPECT_EQ(h.backend.current_url(*id), origin + "/target");
            EXPECT_TRUE(h.loads.empty());
        }
    });
}

} // namespace
} // namespace moldura::testing
