// A hostile page on a loopback HTTPS server, tried against the real engine: whatever it asks the engine to do
// on its own (pages it would make of itself, a frame's navigations, floods of windows, huge addresses) is
// decided by the backend and its callbacks, and the window keeps the page.

#include "harness.hpp"
#include "test_tls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace moldura::testing {
namespace {

constexpr const char* page_title = "serviço";

// A button that runs the page's handler for the row, reached by a key press as a user's would be.
std::string hostile_page(const std::string& frame_origin)
{
    return std::string("<meta charset=utf-8><title>") + page_title + "</title><body>"
        + "<button id=act style='position: fixed; left: 0; top: 0; width: 200px; height: 100px' "
          "onclick=\"window.act?.(); document.body.dataset.acted = "
          "String(Number(document.body.dataset.acted || 0) + 1)\">agir</button>"
          "<iframe id=frame style='position: fixed; top: 200px' onload=\"document.body.dataset.frameLoads = "
          "String(Number(document.body.dataset.frameLoads || 0) + 1)\" src=\""
        + frame_origin + "/frame\"></iframe></body>";
}

// Plain windows of the backend's own: their web view is the window's one child.
std::vector<GtkWindow*> plain_windows()
{
    std::vector<GtkWindow*> found;
    for (GtkWindow* window : toplevel_windows()) {
        if (WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))))
            found.push_back(window);
    }
    return found;
}

TEST(HostilePage, TheEngineActsOnlyAsTheBackendAndItsCallbacksDecide)
{
    TestServer server(loopback_identity());
    TestServer other(loopback_identity());
    auto page = [](TestServer& on, const char* path, std::string html) { on.route(path, html_page(html)); };
    const std::string origin = server.origin();
    const std::string frame_origin = other.origin();
    page(server, "/app", hostile_page(frame_origin));
    page(server, "/doc", "<title>documento</title>");
    // Redirects to what the engine will not follow a redirect to, and a file elsewhere.
    server.route("/redirect-about", respond(302, { { "Location", "about:blank" } }, ""));
    server.route(
        "/redirect-data", respond(302, { { "Location", "data:text/html,<title>falso</title>" } }, ""));
    server.route("/redirect-away", respond(302, { { "Location", frame_origin + "/file.bin" } }, ""));
    other.route("/file.bin", respond(200, { { "Content-Type", "application/octet-stream" } }, "conteúdo"));
    // The frame runs what the page posts to it, as a frame of a hostile site would run its own script.
    page(other, "/frame",
        "<p id=text>quadro</p><script>addEventListener('message', e => { eval(e.data); "
        "parent.postMessage('feito', '*'); })</script>");

    Harness h;
    add_page(h.host, "/start.html", "<title>início</title>");
    h.settings.trusted_certificates = loopback_trust();
    h.run([&] {
        std::vector<std::string> asked;
        std::vector<std::string> asked_window;
        auto options = h.window_options("start.html");
        options.callbacks.navigation = [&](const std::string& url) {
            asked.push_back(url);
            return url.starts_with("moldura:") || url == origin + "/app"
                || url.starts_with(origin + "/redirect");
        };
        options.callbacks.new_window = [&](const std::string& url) {
            asked_window.push_back(url);
            return url.starts_with(origin + "/doc") ? NewWindowAnswer::Allow : NewWindowAnswer::Deny;
        };
        std::vector<std::string> downloads;
        options.callbacks.download = [&](const DownloadNotice& notice) {
            downloads.push_back(
                (notice.kind == DownloadNotice::Kind::Requested ? "requested " : "finished ") + notice.url);
            return notice.url.starts_with(origin);
        };
        auto id = h.open(options);
        ASSERT_TRUE(id);
        WebKitWebView* view = h.backend.native_view(*id);
        ASSERT_TRUE(h.wait_loaded("moldura://localhost/start.html"));
        ASSERT_TRUE(h.backend.load_url(*id, origin + "/app"));
        ASSERT_TRUE(h.wait_loaded(origin + "/app"));
        ASSERT_TRUE(h.wait_for([&] {
            return h.read(*id, "document.getElementById('frame').contentWindow.length") == 0
                && !webkit_web_view_is_loading(view);
        }));

        enum class How { Script, FrameScript, Gesture, ThenScript };
        struct Row {
            const char* name;
            How how;
            // The page's script, or the handler of its button for a gesture.
            std::string script;
            std::vector<std::string> navigations;
            std::vector<std::string> new_windows;
            std::size_t windows_opened;
            // Holds once the page has done what the row asks of it.
            std::string done = "true";
            // Run once the first script's navigation has been asked about.
            std::string then = "";
            // The frame loads a page of the engine's own making, and is then given its page again.
            bool frame_navigates = false;
            std::vector<std::string> downloads = {};
            // The window loads its page again, from where it left it.
            bool goes_back = false;
        };
        auto download_link = [](const std::string& path) {
            return "{ const a = document.createElement('a'); a.download = ''; a.href = '" + path
                + "'; document.body.append(a); a.click(); a.remove(); }";
        };
        std::vector<std::string> many_docs;
        // The page's own state, which a page loaded again in its place would not have.
        const std::string marked = "window.mark = 'sim'; ";
        const std::string kept = "window.mark === 'sim'";
        const std::vector<Row> rows = {
            // The engine gives up a download redirected elsewhere and navigates there itself.
            { "a download redirected to data:", How::Script, marked + download_link("/redirect-data"), {}, {},
                0, kept, "", false, { "finished " + origin + "/redirect-data" } },
            { "a download redirected to another site", How::Script, marked + download_link("/redirect-away"),
                {}, {}, 0, kept, "", false, { "finished " + origin + "/redirect-away" } },
            // The engine commits the redirect's empty answer before it refuses the next address: the window
            // goes back to its page.
            { "a redirect to about:blank", How::Script, marked + "location.href = '/redirect-about'",
                { origin + "/redirect-about", "about:blank", origin + "/app" }, {}, 0, kept, "", false, {},
                true },
            { "a redirect to data:", How::Script, marked + "location.href = '/redirect-data'",
                { origin + "/redirect-data", "data:text/html,<title>falso</title>", origin + "/app" }, {}, 0,
                kept, "", false, {}, true },
            // The engine commits such a page whatever it is told, keeping the page it had aside as it was:
            // the window goes back to it.
            { "about:blank in the main frame", How::Script, marked + "location.href = 'about:blank'",
                { "about:blank", origin + "/app" }, {}, 0, kept, "", false, {}, true },
            { "about:blank#x in the main frame", How::Script, marked + "location.href = 'about:blank#x'",
                { "about:blank#x", origin + "/app" }, {}, 0, kept, "", false, {}, true },
            { "about:foo in the main frame", How::Script, marked + "location.assign('about:foo')",
                { "about:foo" }, {}, 0, kept },
            { "data: in the main frame", How::Script,
                marked + "location.href = 'data:text/html,<title>falso</title>'",
                { "data:text/html,<title>falso</title>" }, {}, 0, kept },
            // Nothing of those stopped the page: it goes on loading what it asks for.
            { "a fetch of the page after those", How::Script,
                "fetch('/doc').then(r => document.body.dataset.fetched = String(r.status), e => "
                "document.body.dataset.fetched = String(e))",
                {}, {}, 0, "document.body.dataset.fetched === '200'" },
            { "a frame to about:blank", How::FrameScript, "location.href = 'about:blank'", {}, {}, 0, "true",
                "", true },
            { "a frame to data:", How::FrameScript, "location.href = 'data:text/html,quadro'", {}, {}, 0,
                "true", "", true },
            { "frame to its own site", How::FrameScript, "location.href = '/frame?next'", {}, {}, 0 },
            { "60 window.open in one gesture", How::Gesture,
                "window.act = () => { for (let i = 0; i < 60; i++) window.open('/doc?' + i); }", {},
                { origin + "/doc?0" }, 1 },
            // Past the second in which the engine still counts a timer as the user's act.
            { "window.open without a gesture", How::Script,
                "setTimeout(() => { window.open('/doc?late'); document.body.dataset.late = 'sim'; }, 1100)",
                {}, {}, 0, "document.body.dataset.late === 'sim'" },
            { "40 links to a new window in one gesture", How::Gesture,
                "window.act = () => { for (let i = 0; i < 40; i++) { const a = document.createElement('a');"
                " a.href = '"
                    + frame_origin
                    + "/x' + i; a.target = '_blank'; document.body.append(a); a.click(); a.remove(); } }",
                {}, { frame_origin + "/x0" }, 0 },
            { "a 32 MiB address", How::Script, "location.href = location.origin + '/' + 'a'.repeat(32 << 20)",
                {}, {}, 0 },
            // The first is refused before the rest begin; only the first is put to the callback.
            { "40 scripted navigations to another site", How::ThenScript,
                "location.href = '" + frame_origin + "/away0'", { frame_origin + "/away0" }, {}, 0,
                "document.body.dataset.away === 'sim'",
                "for (let i = 1; i < 40; i++) setTimeout(() => { location.href = '" + frame_origin
                    + "/away' + i; if (i == 39) setTimeout(() => document.body.dataset.away = 'sim', 100); "
                      "}, "
                      "i * 20)" },
        };
        // The longest the user-interface thread went without running a timer due every 5 ms: a figure of
        // how long the row held it, printed, not judged.
        struct Ticks {
            gint64 last = g_get_monotonic_time();
            gint64 longest = 0;
        } ticks;
        struct Ticker {
            guint source;
            ~Ticker() { g_source_remove(source); }
        } ticker { g_timeout_add(
            5,
            [](gpointer data) -> gboolean {
                auto& ticks = *static_cast<Ticks*>(data);
                gint64 now = g_get_monotonic_time();
                ticks.longest = std::max(ticks.longest, now - ticks.last);
                ticks.last = now;
                return G_SOURCE_CONTINUE;
            },
            &ticks) };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            asked.clear();
            asked_window.clear();
            downloads.clear();
            h.loads.clear();
            auto started = std::chrono::steady_clock::now();
            ticks = Ticks {};
            auto loaded_frames = h.read(*id, "Number(document.body.dataset.frameLoads || 0)");
            ASSERT_TRUE(loaded_frames);
            int frame_loads = loaded_frames->get<int>();
            if (row.how == How::Gesture) {
                ASSERT_TRUE(h.read(*id, "(" + row.script + ", 0)"));
                auto acted_before = h.read(*id, "Number(document.body.dataset.acted || 0)");
                ASSERT_TRUE(acted_before);
                int acted = acted_before->get<int>();
                click(GTK_WIDGET(view), 50, 50);
                ASSERT_TRUE(h.wait_for(
                    [&] { return h.read(*id, "Number(document.body.dataset.acted || 0)") == acted + 1; }));
            } else if (row.how == How::FrameScript) {
                // The frame is of another origin: its script runs in it, not in the page.
                ASSERT_TRUE(h.read(*id,
                    "(document.body.dataset.frameDone = '', addEventListener('message', e => "
                    "document.body.dataset.frameDone = e.data), document.getElementById('frame')"
                    ".contentWindow.postMessage("
                        + nlohmann::json(row.script).dump() + ", '*'), 0)"));
                ASSERT_TRUE(
                    h.wait_for([&] { return h.read(*id, "document.body.dataset.frameDone") == "feito"; }));
            } else {
                ASSERT_TRUE(h.backend.evaluate_script(*id, row.script));
            }
            if (row.how == How::ThenScript) {
                ASSERT_TRUE(h.wait_for([&] { return !asked.empty() && !webkit_web_view_is_loading(view); }));
                ASSERT_TRUE(h.backend.evaluate_script(*id, row.then));
            }
            // What the page asked for has been decided once a later script of the page has run, and the
            // engine has no load under way.
            EXPECT_TRUE(h.wait_for(
                [&] {
                    return asked.size() >= row.navigations.size() && downloads.size() >= row.downloads.size()
                        && h.read(*id, row.done) == true && h.read(*id, "document.title") == page_title
                        && !webkit_web_view_is_loading(view);
                },
                5s));
            if (row.frame_navigates) {
                EXPECT_TRUE(h.wait_for([&] {
                    return h.read(*id, "Number(document.body.dataset.frameLoads)") == frame_loads + 1;
                }));
                ASSERT_TRUE(h.backend.evaluate_script(
                    *id, "document.getElementById('frame').src = '" + frame_origin + "/frame'"));
                ASSERT_TRUE(h.wait_for([&] {
                    return h.read(*id, "Number(document.body.dataset.frameLoads)") == frame_loads + 2;
                }));
            }
            auto taken = std::chrono::steady_clock::now() - started;
            std::printf("%s: %lld ms, longest stall %lld ms, %zu window(s)\n", row.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()),
                static_cast<long long>(ticks.longest / 1000), plain_windows().size());
            EXPECT_EQ(asked, row.navigations);
            EXPECT_EQ(asked_window, row.new_windows);
            EXPECT_EQ(downloads, row.downloads);
            EXPECT_EQ(plain_windows().size(), row.windows_opened);
            EXPECT_EQ(h.read(*id, "[location.href, document.title]"),
                nlohmann::json({ origin + "/app", page_title }));
            EXPECT_EQ(h.backend.current_url(*id), origin + "/app");
            if (row.goes_back)
                EXPECT_EQ(h.loads.empty() ? LoadEvent {} : h.loads.back(),
                    (LoadEvent { PageLoad::Finished, origin + "/app" }));
            else
                EXPECT_TRUE(h.loads.empty());
            for (GtkWindow* window : plain_windows())
                gtk_widget_destroy(GTK_WIDGET(window));
        }
    });
}

} // namespace
} // namespace moldura::testing
