// The GTK backend against the real web engine: pages of the local origin, the page channel, navigation and
// new-window decisions, init scripts, closing, cookies and downloads against an HTTPS server on loopback,
// page loads, window options, the profile, menus, permissions, zoom and the loop's own door.

#include "harness.hpp"
#include "test_tls.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

namespace moldura::testing {
namespace {

// The local origin with its trailing slash, so that local + "index.html" is the full URL the
// backend reports for that page.
const std::string local = "moldura://localhost/";

// Reads the whole file in binary mode, so the control bytes in the downloaded content compare
// unchanged.
std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when any recorded load event, started or finished, names this URL.
bool has_load(const std::vector<LoadEvent>& loads, const std::string& url)
{
    return std::any_of(loads.begin(), loads.end(), [&](const LoadEvent& load) { return load.url == url; });
}

// The window's child is taken to be a container. The last menu bar among its children is returned,
// or null once set_menu has removed it. Only the list is freed, not the widgets in it.
GtkWidget* find_menu_bar(GtkWindow* window)
{
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* bar = nullptr;
    for (GList* child = children; child; child = child->next) {
        if (GTK_IS_MENU_BAR(child->data))
            bar = GTK_WIDGET(child->data);
    }
    g_list_free(children);
    return bar;
}

// Every child of the shell is cast to a menu item. The list GTK returned is freed, but the widgets
// it points at are not.
std::vector<GtkMenuItem*> menu_items(GtkWidget* shell)
{
    std::vector<GtkMenuItem*> items;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* child = children; child; child = child->next)
        items.push_back(GTK_MENU_ITEM(child->data));
    g_list_free(children);
    return items;
}

// Returns the first toplevel whose title equals the text, or null. Windows with no title are
// skipped.
GtkWindow* toplevel_titled(const std::string& title)
{
    for (GtkWindow* window : toplevel_windows()) {
        const char* text = gtk_window_get_title(window);
        if (text && title == text)
            return window;
    }
    return nullptr;
}

// The host serves one page and one module script. The page reports back through the page channel
// what the engine made of the host's headers, charset and policy.
TEST(AssetService, ServesPagesWithTheHostsTypeHeadersAndPolicy)
{
    Harness h;
    // The title and the text hold non-ASCII characters, so the report also shows the body was read
    // as UTF-8, as the Content-Type charset says.
    h.host.assets["/index.html"] = { 200, "text/html; charset=utf-8",
        { { "Content-Security-Policy", strict_policy }, { "X-Moldura-Test", "sim" } },
        "<!doctype html><html><head><title>Página de teste</title>"
        "<script>window.inlineRan = true;</script>"
        "<script type=\"module\" src=\"control.js\"></script></head>"
        "<body><p id=\"text\">Olá, mundo…</p></body></html>" };
    h.host.assets["/control.js"] = { 200, "text/javascript; charset=utf-8", {},
        "window.webkit.messageHandlers.moldura.postMessage(JSON.stringify({kind: 'module', title: "
        "document.title,"
        " text: document.getElementById('text').textContent, inline: typeof window.inlineRan,"
        " type: document.contentType, charset: document.characterSet, secure: window.isSecureContext}));" };
    h.run([&] {
        auto id = h.open(h.window_options("index.html"));
        ASSERT_TRUE(id);
        // The module's postMessage is the first message the host sees, so the front of the list is
        // its report.
        ASSERT_TRUE(h.wait_for([&] { return !h.host.messages.empty(); }));
        const auto& message = h.host.messages.front();
        EXPECT_EQ(message.window, *id);
        auto body = nlohmann::json::parse(message.body);
        EXPECT_EQ(body["title"], "Página de teste");
        EXPECT_EQ(body["text"], "Olá, mundo…");
        // The policy refused the inline script while the module of the same origin ran.
        EXPECT_EQ(body["inline"], "undefined");
        EXPECT_EQ(body["type"], "text/html");
        EXPECT_EQ(body["charset"], "UTF-8");
        // Pages of the local scheme count as a secure context.
        EXPECT_EQ(body["secure"], true);
        // The headers the host set, the policy among them, reach the page's own fetches unchanged.
        EXPECT_EQ(h.read(*id,
                      "fetch('index.html').then(r => [r.headers.get('X-Moldura-Test'), "
                      "r.headers.get('Content-Security-Policy')])"),
            nlohmann::json({ "sim", strict_policy }));

        struct FetchCase {
            const char* address;
            const char* page_sees;
            std::optional<std::string> host_asked;
        };
        // page_sees is the status and body the fetch resolves to. host_asked is the one path the
        // host must be asked for, or none when the backend answers by itself. Paths reach the host
        // percent-decoded, with query and fragment dropped. The encoded slash gets the backend's
        // own 404 "Not found", while missing.js gets the host's 404 "absent".
        const FetchCase cases[] = {
            { "echo/a%20b.txt", "200 /echo/a b.txt", "/echo/a b.txt" },
            { "echo/x.txt?q=1#f", "200 /echo/x.txt", "/echo/x.txt" },
            { "missing.js", "404 absent", "/missing.js" },
            { "echo%2Fx.txt", "404 Not found", std::nullopt },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.address);
            // The list is cleared each round, so only this fetch's request is compared.
            h.host.asset_paths.clear();
            EXPECT_EQ(h.read(*id,
                          std::string("fetch('") + c.address
                              + "').then(async r => r.status + ' ' + await r.text(), () => 'error')"),
                c.page_sees);
            EXPECT_EQ(h.host.asset_paths,
                c.host_asked ? std::vector<std::string> { *c.host_asked } : std::vector<std::string> {});
        }

        // Another host of the scheme is not the application's origin: the host is not asked.
        h.host.asset_paths.clear();
        ASSERT_TRUE(h.backend.load_url(*id, "moldura://other/index.html"));
        ASSERT_TRUE(h.wait_loaded("moldura://other/index.html"));
        // The body "Not found" is the backend's own answer, the same one the encoded-slash fetch
        // received.
        EXPECT_EQ(h.read(*id, "document.body.textContent"), "Not found");
        EXPECT_TRUE(h.host.asset_paths.empty());
    });
}

TEST(PageChannel, TheHostsReplySettlesThePagePromise)
{
    // mode picks the host's behaviour below, and send_object posts the JSON as an object instead
    // of a string. outcome is what the page's promise settles to, written as {resolved} or
    // {rejected}.
    struct ReplyCase {
        const char* mode;
        bool send_object;
        nlohmann::json outcome;
    };
    const ReplyCase cases[] = {
        // The reply reaches the page as its JSON text, which the page parses itself.
        { "now", false, { { "resolved", R"({"answer": 42, "text": "ação"})" } } },
        // Only text is taken: any other value would reach the host through a lossy conversion.
        { "object", true,
            { { "resolved", R"({"ok":false,"error":"invalid page message: not valid text"})" } } },
        { "thread", false, { { "resolved", R"({"answer": 42, "from": "thread"})" } } },
        // Later than the engine's last value is trusted for: the reply waits for a fresh one.
        { "late", false, { { "resolved", R"({"answer": 42, "from": "late"})" } } },
        { "twice", false, { { "resolved", R"({"first": 1})" } } },
        { "not-json", false, { { "rejected", "moldura: the reply is not JSON" } } },
        { "dropped", false, { { "rejected", "moldura: the message was dropped without a reply" } } },
    };
    Harness h;
    add_page(h.host, "/index.html", "<title>canal</title>");
    // Threads that reply later. They are joined only after run returns, so no replying thread
    // outlives the objects it uses.
    std::vector<std::thread> repliers;
    h.host.on_message = [&](PageMessage& message) {
        auto body = nlohmann::json::parse(message.body);
        auto mode = body["mode"].get<std::string>();
        if (mode == "now" || mode == "object")
            message.reply(R"({"answer": 42, "text": "ação"})");
        else if (mode == "thread")
            repliers.emplace_back([reply = message.reply] { reply(R"({"answer": 42, "from": "thread"})"); });
        else if (mode == "late")
            repliers.emplace_back([reply = message.reply] {
                // The lateness is the case itself, not a wait for something to happen.
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                reply(R"({"answer": 42, "from": "late"})");
            });
        else if (mode == "twice") {
            message.reply(R"({"first": 1})");
            // The second reply must have no effect: the page settles with the first one only.
            message.reply(R"({"second": 2})");
        } else if (mode == "not-json")
            message.reply("{oops");
        // Clearing the message's own copy leaves the threads' copies as the only holders. In
        // dropped mode no copy remains, and the page sees this as the rejection listed in the
        // cases.
        message.reply = nullptr;
    };
    h.run([&] {
        auto id = h.open(h.window_options("index.html"));
        ASSERT_TRUE(id);
        ASSERT_TRUE(h.wait_loaded(local + "index.html"));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.mode);
            h.host.messages.clear();
            std::string sent = std::string("{\"kind\":\"ask\",\"mode\":\"") + c.mode + "\",\"n\":41}";
            // Quoted, the JSON is posted as a JavaScript string. Unquoted, it is an object
            // literal, which the channel refuses before the host sees it.
            std::string argument = c.send_object ? sent : "'" + sent + "'";
            // The then-handlers turn either kind of settlement into a plain object, so one
            // equality checks both the value and whether the promise resolved.
            auto outcome = h.read(*id,
                "window.webkit.messageHandlers.moldura.postMessage(" + argument
                    + ").then(v => ({resolved: v}), e => ({rejected: String(e && e.message !== undefined ? "
                      "e.message : e)}))");
            EXPECT_EQ(outcome, c.outcome);
            if (c.send_object) {
                EXPECT_TRUE(h.host.messages.empty());
                continue;
            }
            ASSERT_EQ(h.host.messages.size(), 1u);
            EXPECT_EQ(h.host.messages.front().window, *id);
            // The host receives the posted text byte for byte, not a re-serialisation of it.
            EXPECT_EQ(h.host.messages.front().body, sent);
        }
    });
    for (auto& replier : repliers)
        replier.join();
}

TEST(Navigation, RefusedNavigationsDoNotLoadAndAllowedOnesDo)
{
    struct NavigationCase {
        const char* how;
        const char* target;
        bool allowed;
    };
    // Each way of navigating is tried with an allowed target and a refused one. The callback
    // refuses any URL that contains "refused".
    const NavigationCase cases[] = {
        { "load_url", "second.html", true },
        { "load_url", "refused.html", false },
        { "location", "second.html", true },
        { "location", "refused.html", false },
        { "link", "second.html", true },
        { "link", "refused.html", false },
    };
    Harness h;
    for (const char* page : { "/index.html", "/second.html", "/refused.html" })
        add_page(h.host, page, std::string("<title>") + page + "</title><body></body>");
    h.run([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.how) + " " + c.target);
            std::vector<std::string> asked;
            auto options = h.window_options("index.html");
            // The callback captures this iteration's asked list by reference. The window is
            // destroyed at the end of the iteration, before the list goes out of scope.
            options.callbacks.navigation = [&](const std::string& url) {
                asked.push_back(url);
                return url.find("refused") == std::string::npos;
            };
            h.loads.clear();
            auto id = h.open(options);
            ASSERT_TRUE(id);
            ASSERT_TRUE(h.wait_loaded(local + "index.html"));
            h.host.asset_paths.clear();
            std::string how = c.how;
            // ASSERT inside a lambda returns only from the lambda, so a failure here is reported
            // and the test still goes on to the wait.
            auto navigate = [&] {
                if (how == "load_url")
                    ASSERT_TRUE(h.backend.load_url(*id, c.target));
                else if (how == "location")
                    ASSERT_TRUE(
                        h.backend.evaluate_script(*id, std::string("location.href = '") + c.target + "'"));
                else
                    ASSERT_TRUE(h.backend.evaluate_script(*id,
                        std::string("(() => { const a = document.createElement('a'); a.href = '") + c.target
                            + "'; document.body.append(a); a.click(); })()"));
            };
            std::string target = local + c.target;
            if (c.allowed) {
                navigate();
                ASSERT_TRUE(h.wait_loaded(target));
                EXPECT_EQ(h.backend.current_url(*id), target);
            } else {
                // The refused request ends inside the engine, and the window is left with its page.
                ASSERT_TRUE(h.wait_refused_load(h.backend.native_view(*id), navigate));
                EXPECT_EQ(h.read(*id, "location.href"), local + "index.html");
                EXPECT_EQ(h.backend.current_url(*id), local + "index.html");
                // Neither a started nor a finished load may be reported for the refused target,
                // and the host is never asked for its path.
                EXPECT_FALSE(has_load(h.loads, target));
                EXPECT_TRUE(h.host.asset_paths.empty());
            }
            // Allowed or refused, the callback is asked about the target exactly once, even for a
            // load_url the host made itself.
            EXPECT_EQ(std::count(asked.begin(), asked.end(), target), 1);
            h.backend.destroy(*id);
        }
    });
}

// index.html loads page.js and an iframe. The checks show the first init script, flagged true,
// runs only in the main frame and the second runs in every frame.
TEST(InitScripts, RunBeforePageScriptsAndOnlyInTheFramesAskedFor)
{
    Harness h;
    add_page(h.host, "/index.html",
        "<title>início</title><script src=\"page.js\"></script>"
        "<iframe src=\"frame.html\"></iframe>");
    add_page(h.host, "/frame.html", "<p>quadro</p>");
    h.host.assets["/page.js"]
        = { 200, "text/javascript", {}, "window.order = (window.order || []).concat('page');" };
    h.run([&] {
        auto options = h.window_options("index.html");
        options.init_scripts = {
            { "window.order = (window.order || []).concat('init'); window.mainOnly = true;", true },
            { "window.everywhere = (window.everywhere || 0) + 1;", false },
        };
        auto id = h.open(options);
        ASSERT_TRUE(id);
        ASSERT_TRUE(h.wait_loaded(local + "index.html"));
        // The order init then page shows the init script ran before the page's own script.
        // everywhere equal to 1 in both the main frame and the iframe shows the second script ran
        // once in each frame.
        EXPECT_EQ(h.read(*id,
                      "({order: window.order, mainOnly: window.mainOnly === true,"
                      " everywhere: window.everywhere, frameMainOnly: frames[0].mainOnly === true,"
                      " frameEverywhere: frames[0].everywhere})"),
            nlohmann::json({ { "order", { "init", "page" } }, { "mainOnly", true }, { "everywhere", 1 },
                { "frameMainOnly", false }, { "frameEverywhere", 1 } }));
    });
}

TEST(Closing, TheHostDecidesAndEveryWindowIsReportedGoneOnce)
{
    struct CloseCase {
        const char* name;
        bool user_closes;
        bool host_accepts;
    };
    // user_closes goes through the window system's close; host_accepts is the host's answer to the
    // request that close produces.
    const CloseCase cases[] = {
        { "the host refuses", true, false },
        { "the host accepts and destroys", true, true },
        { "destroy() without a request", false, false },
    };
    Harness h;
    add_page(h.host, "/index.html", "<title>fechar</title>");
    h.run([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            h.host.close_requests.clear();
            h.host.destroyed.clear();
            // && short-circuits, so destroy runs only when the host accepts, and it runs from
            // inside the close request.
            h.host.on_close = [&](WindowId id) { return c.host_accepts && h.backend.destroy(id); };
            auto id = h.open(h.window_options("index.html"));
            ASSERT_TRUE(id);
            ASSERT_TRUE(h.wait_loaded(local + "index.html"));
            if (c.user_closes) {
                // gtk_window_close asks to close as the close button would. The refused case shows
                // the backend turns this into a request to the host instead of closing.
                gtk_window_close(h.backend.native_window(*id));
                ASSERT_TRUE(h.wait_for([&] { return !h.host.close_requests.empty(); }));
                EXPECT_EQ(h.host.close_requests, std::vector<WindowId> { *id });
            } else {
                ASSERT_TRUE(h.backend.destroy(*id));
                EXPECT_TRUE(h.host.close_requests.empty());
            }
            // A refused close leaves the page running and the window shown. The test then destroys
            // the window, so the checks below apply to every case.
            if (c.user_closes && !c.host_accepts) {
                EXPECT_EQ(h.read(*id, "document.title"), "fechar");
                ASSERT_NE(h.backend.native_window(*id), nullptr);
                EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_window(*id))));
                EXPECT_TRUE(h.host.destroyed.empty());
                ASSERT_TRUE(h.backend.destroy(*id));
            }
            // Whatever the route, the host hears of the window's end once, and every call on the
            // gone id reports failure or nothing.
            EXPECT_EQ(h.host.destroyed, std::vector<WindowId> { *id });
            EXPECT_EQ(h.backend.native_window(*id), nullptr);
            EXPECT_FALSE(h.backend.show(*id));
            EXPECT_FALSE(h.backend.hide(*id));
            EXPECT_FALSE(h.backend.unminimize(*id));
            EXPECT_FALSE(h.backend.focus(*id));
            EXPECT_FALSE(h.backend.destroy(*id));
            EXPECT_FALSE(h.backend.load_url(*id, "index.html"));
            EXPECT_FALSE(h.backend.evaluate_script(*id, "1"));
            EXPECT_FALSE(h.backend.set_cookie(*id, { "a", "b", "127.0.0.1" }));
            EXPECT_EQ(h.backend.current_url(*id), std::nullopt);
            EXPECT_EQ(h.host.destroyed.size(), 1u);
        }
    });
}

TEST(Cookies, ASetCookieIsSentToTheServerOfItsDomainAndPath)
{
    // A loopback HTTPS server records the Cookie header of each request for /page. The mutex
    // guards the list because the handler may run off the test's thread.
    TestServer server(loopback_identity());
    std::mutex mutex;
    std::vector<std::string> cookie_headers;
    server.route("/page", [&](const ReceivedRequest& request) {
        std::lock_guard lock(mutex);
        cookie_headers.emplace_back(request.header("Cookie").value_or(""));
        return html_page("<title>servidor</title><p>ok</p>");
    });
    Harness h;
    // The harness trusts the server's certificate, so the HTTPS load can succeed.
    h.settings.trusted_certificates = loopback_trust();
    h.run([&] {
        auto id = h.open(h.window_options("about:blank"));
        ASSERT_TRUE(id);
        // Three cookies are set, and only sessao matches both the server's domain and /page.
        // outra's path is /other, and alheio's domain is example.test.
        EXPECT_TRUE(
            h.backend.set_cookie(*id, { "sessao", "abc123", "127.0.0.1", "/", true, true, SameSite::Lax }));
        EXPECT_TRUE(
            h.backend.set_cookie(*id, { "outra", "x", "127.0.0.1", "/other", true, false, SameSite::Lax }));
        EXPECT_TRUE(
            h.backend.set_cookie(*id, { "alheio", "y", "example.test", "/", true, false, SameSite::Lax }));
        // No window has this id, so set_cookie reports failure.
        EXPECT_FALSE(h.backend.set_cookie(*id + 100, { "a", "y", "127.0.0.1" }));
        // Loaded at once: the backend holds the load until the cookies have landed.
        ASSERT_TRUE(h.backend.load_url(*id, server.origin() + "/page"));
        ASSERT_TRUE(h.wait_loaded(server.origin() + "/page"));
        EXPECT_EQ(h.read(*id, "document.title"), "servidor");
        std::lock_guard lock(mutex);
        // Exactly one request arrived, carrying only the matching cookie.
        EXPECT_EQ(cookie_headers, std::vector<std::string> { "sessao=abc123" });
    });
}

TEST(Downloads, TheWindowDecidesAndHearsOfTheEnd)
{
    TestServer server(loopback_identity());
    const std::string content = "conteúdo binário\x01\x02";
    server.route("/file.bin", respond(200, { { "Content-Type", "application/octet-stream" } }, content));
    // The expected folder is downloads under the MOLDURA_TEST_ROOT folder of the test run.
    std::filesystem::path folder = std::filesystem::path(getenv("MOLDURA_TEST_ROOT")) / "downloads";

    struct DownloadCase {
        bool accept;
        const char* proposed;
    };
    // A refused download leaves no file, so the next one is proposed the same numbered name.
    const DownloadCase cases[] = {
        { true, "file.bin" },
        { false, "file (1).bin" },
        { true, "file (1).bin" },
    };
    Harness h;
    h.settings.trusted_certificates = loopback_trust();
    h.run([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.proposed);
            std::vector<DownloadNotice> notices;
            auto options = h.window_options("about:blank");
            // Each notice is recorded, and the return value is the case's answer.
            options.callbacks.download = [&](const DownloadNotice& notice) {
                notices.push_back(notice);
                return c.accept;
            };
            auto id = h.open(options);
            ASSERT_TRUE(id);
            ASSERT_TRUE(h.backend.load_url(*id, server.origin() + "/file.bin"));
            ASSERT_TRUE(h.wait_for([&] { return !notices.empty(); }));
            EXPECT_EQ(notices[0].kind, DownloadNotice::Kind::Requested);
            EXPECT_EQ(notices[0].url, server.origin() + "/file.bin");
            // The destination is proposed before the answer is given. It is file.bin the first
            // time, then file (1).bin, because file.bin exists by then.
            EXPECT_EQ(notices[0].destination, (folder / c.proposed).string());
            if (c.accept) {
                ASSERT_TRUE(h.wait_for([&] { return notices.size() == 2; }));
                EXPECT_EQ(notices[1].kind, DownloadNotice::Kind::Finished);
                EXPECT_TRUE(notices[1].success);
                EXPECT_EQ(notices[1].destination, notices[0].destination);
                // The saved bytes, non-ASCII text and control bytes included, equal what the
                // server sent.
                EXPECT_EQ(file_text(notices[0].destination), content);
            } else {
                // The window is gone before a late notice could arrive; destroy() waits for nothing.
                EXPECT_FALSE(std::filesystem::exists(notices[0].destination));
            }
            h.backend.destroy(*id);
            // Checked after destroy: a refused download never gets a Finished notice, and an
            // accepted one gets exactly one.
            EXPECT_EQ(notices.size(), c.accept ? 2u : 1u);
        }
    });
    // Two files in all. The third download reused file (1).bin, so no file (2).bin exists.
    EXPECT_TRUE(std::filesystem::exists(folder / "file.bin"));
    EXPECT_TRUE(std::filesystem::exists(folder / "file (1).bin"));
    EXPECT_FALSE(std::filesystem::exists(folder / "file (2).bin"));
}

TEST(PageLoads, StartedThenFinishedForEveryLoad)
{
    Harness h;
    add_page(h.host, "/index.html", "<title>um</title>");
    add_page(h.host, "/second.html", "<title>dois</title>");
    h.run([&] {
        auto id = h.open(h.window_options("index.html"));
        ASSERT_TRUE(id);
        ASSERT_TRUE(h.wait_loaded(local + "index.html"));
        ASSERT_TRUE(h.backend.load_url(*id, "second.html"));
        ASSERT_TRUE(h.wait_loaded(local + "second.html"));
        // Exactly these four events in this order: each load is reported started and then
        // finished, with nothing in between.
        EXPECT_EQ(h.loads,
            (std::vector<LoadEvent> { { PageLoad::Started, local + "index.html" },
                { PageLoad::Finished, local + "index.html" }, { PageLoad::Started, local + "second.html" },
                { PageLoad::Finished, local + "second.html" } }));
        EXPECT_EQ(h.backend.current_url(*id), local + "second.html");
    });
}

TEST(Windows, TheOptionsReachTheWindowSystem)
{
    struct WindowCase {
        const char* title;
        std::optional<double> min_width, min_height, max_width, max_height;
        bool resizable;
        bool decorations;
    };
    // The rows cover a minimum only, a minimum and a maximum on an undecorated window, and a
    // fixed-size window given only a maximum.
    const WindowCase cases[] = {
        { "Sorvi — controle", 400, 300, std::nullopt, std::nullopt, true, true },
        { "Área de trabalho", 420, 310, 900, 700, true, false },
        { "Fixa", std::nullopt, std::nullopt, 640, 480, false, true },
    };
    Harness h;
    h.run([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.title);
            auto options = h.window_options("about:blank");
            options.title = c.title;
            // 500.4 checks that the default size becomes whole pixels: 500 is expected below.
            options.width = 500.4;
            options.height = 350;
            options.min_width = c.min_width;
            options.min_height = c.min_height;
            options.max_width = c.max_width;
            options.max_height = c.max_height;
            options.resizable = c.resizable;
            options.decorations = c.decorations;
            options.skip_taskbar = true;
            options.closable = false;
            auto id = h.open(options);
            ASSERT_TRUE(id);
            GtkWindow* window = h.backend.native_window(*id);
            ASSERT_NE(window, nullptr);
            // Mapped means realized and shown, so the X window exists for the hints read below.
            ASSERT_TRUE(h.wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
            EXPECT_STREQ(gtk_window_get_title(window), c.title);
            // No case sets a role, so "test" comes from the harness's window options.
            EXPECT_STREQ(gtk_window_get_role(window), "test");
            int width = 0, height = 0;
            gtk_window_get_default_size(window, &width, &height);
            EXPECT_EQ(width, 500);
            EXPECT_EQ(height, 350);
            EXPECT_EQ(bool(gtk_window_get_resizable(window)), c.resizable);
            EXPECT_EQ(bool(gtk_window_get_decorated(window)), c.decorations);
            EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
            EXPECT_FALSE(gtk_window_get_deletable(window));

            // What the window manager is told, read back from the X server.
            GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
            XSizeHints hints {};
            long supplied = 0;
            // XGetWMNormalHints reads back the size hints the window manager sees. The call needs
            // supplied, but the test does not check it.
            ASSERT_TRUE(
                XGetWMNormalHints(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), &hints, &supplied));
            if (c.min_width) {
                ASSERT_TRUE(hints.flags & PMinSize);
                EXPECT_EQ(hints.min_width, int(*c.min_width));
                EXPECT_EQ(hints.min_height, int(*c.min_height));
            }
            // A maximum is checked only on resizable windows. A fixed window's bounds are its size
            // instead, as the next check shows.
            if (c.max_width && c.resizable) {
                ASSERT_TRUE(hints.flags & PMaxSize);
                EXPECT_EQ(hints.max_width, int(*c.max_width));
                EXPECT_EQ(hints.max_height, int(*c.max_height));
            }
            if (!c.resizable) {
                // A fixed window's minimum and maximum are both its size.
                ASSERT_TRUE(hints.flags & PMinSize);
                ASSERT_TRUE(hints.flags & PMaxSize);
                EXPECT_EQ(hints.min_width, hints.max_width);
            }
            // hide and show are checked through GTK's visibility flag. focus and unminimize are
            // checked only for reporting success on a live window.
            EXPECT_TRUE(h.backend.hide(*id));
            EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
            EXPECT_TRUE(h.backend.show(*id));
            EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
            EXPECT_TRUE(h.backend.focus(*id));
            EXPECT_TRUE(h.backend.unminimize(*id));
            h.backend.destroy(*id);
        }

        auto options = h.window_options("about:blank");
        options.visible = false;
        auto hidden = h.open(options);
        ASSERT_TRUE(hidden);
        // A window opened invisible still has its view shown inside it, so show has only the
        // window left to show.
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_window(*hidden))));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view(*hidden))));
        EXPECT_TRUE(h.backend.show(*hidden));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_window(*hidden))));
    });
}

TEST(Profile, RunKeepsThePagesDataUnderTheUsersFoldersAndSetsTheIcon)
{
    Harness h;
    h.settings.default_window_icon = Icon { 2, 1, { 255, 0, 0, 255, 0, 0, 255, 128 } };
    h.run([&] {
        // The expected folders are the user's XDG data and cache folders, each with the profile
        // name added.
        auto data = std::filesystem::path(g_get_user_data_dir()) / h.settings.profile_name;
        auto cache = std::filesystem::path(g_get_user_cache_dir()) / h.settings.profile_name;
        // GLib's data folder is the XDG_DATA_HOME of the environment, so the profile lands where
        // the test environment points.
        EXPECT_EQ(
            std::filesystem::path(g_get_user_data_dir()), std::filesystem::path(getenv("XDG_DATA_HOME")));
        EXPECT_TRUE(std::filesystem::is_directory(data));
        EXPECT_TRUE(std::filesystem::is_directory(cache));

        auto id = h.open(h.window_options("about:blank"));
        ASSERT_TRUE(id);
        WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(
            webkit_web_view_get_context(h.backend.native_view(*id)));
        // The default profile keeps its data on disk and runs the engine sandboxed.
        EXPECT_FALSE(webkit_website_data_manager_is_ephemeral(manager));
        EXPECT_TRUE(
            webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(h.backend.native_view(*id))));
        auto text = [](const char* folder) { return std::string(folder ? folder : "(none)"); };
        // The base folders are read through deprecated getters, and the macros silence the
        // warnings for these two lines only.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        EXPECT_EQ(text(webkit_website_data_manager_get_base_data_directory(manager)), data.string());
        EXPECT_EQ(text(webkit_website_data_manager_get_base_cache_directory(manager)), cache.string());
        G_GNUC_END_IGNORE_DEPRECATIONS

        auto options = h.window_options("about:blank");
        // An incognito window gets a data manager that keeps nothing, even in the same run as the
        // persistent one.
        options.incognito = true;
        auto incognito = h.open(options);
        ASSERT_TRUE(incognito);
        EXPECT_TRUE(webkit_website_data_manager_is_ephemeral(webkit_web_context_get_website_data_manager(
            webkit_web_view_get_context(h.backend.native_view(*incognito)))));

        // The 2×1 icon from the settings becomes the only default icon, with alpha kept and its 8
        // RGBA bytes unchanged. The list is freed afterwards, but not its pixbufs.
        GList* icons = gtk_window_get_default_icon_list();
        ASSERT_EQ(g_list_length(icons), 1u);
        auto* icon = GDK_PIXBUF(icons->data);
        EXPECT_EQ(gdk_pixbuf_get_width(icon), 2);
        EXPECT_EQ(gdk_pixbuf_get_height(icon), 1);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
        const guint8* pixels = gdk_pixbuf_read_pixels(icon);
        EXPECT_EQ(std::vector<guint8>(pixels, pixels + 8),
            (std::vector<guint8> { 255, 0, 0, 255, 0, 0, 255, 128 }));
        g_list_free(icons);
    });
}

// A process may run the backend more than once; GLib warns when the application's name is set a second time.
TEST(Profile, RunningAgainSetsTheApplicationNameOnlyOnce)
{
    std::vector<std::string> warnings;
    // The handler records GLib warnings and criticals that mention application_name. The lambda
    // captures nothing, so it converts to the C function pointer GLib takes, with the list passed
    // as user data.
    guint handler = g_log_set_handler(
        "GLib", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
            if (std::string_view(message).find("application_name") != std::string_view::npos)
                static_cast<std::vector<std::string>*>(data)->push_back(message);
        },
        &warnings);
    // The name the Identity test looks for: the process keeps the first one set, whichever test runs first.
    for (int run = 0; run < 2; ++run) {
        // Each run builds its own harness with the same name; the second run must not set the name
        // again.
        Harness h;
        h.settings.application_name = "Moldura de teste";
        h.run([] {});
    }
    // The handler is removed before the checks, so later GLib output goes to the default handler
    // again.
    g_log_remove_handler("GLib", handler);

    EXPECT_EQ(warnings, std::vector<std::string> {});
    EXPECT_STREQ(g_get_application_name(), "Moldura de teste");
}

// A square of one colour, so that each size is told apart by its pixels too.
Icon square(std::uint32_t side, std::uint8_t red)
{
    // Each pixel is appended as red, 10, 20, 255 in RGBA order, so side 16 gives 256 pixels, or
    // 1024 bytes.
    Icon icon { side, side, {} };
    for (std::uint32_t i = 0; i < side * side; ++i)
        icon.rgba.insert(icon.rgba.end(), { red, 10, 20, 255 });
    return icon;
}

// What a dock ties to a launcher: WM_CLASS, both halves, and _NET_WM_ICON with every size; read back from the
// X server for a mapped window.
TEST(Identity, RunNamesTheApplicationAndGivesTheWindowsEveryIconSize)
{
    Harness h;
    // The checks below expect the application id as the program name and as both halves of
    // WM_CLASS, while the name is the human-readable one.
    h.settings.application_id = "test.moldura.identity";
    h.settings.application_name = "Moldura de teste";
    h.settings.window_icons = { square(16, 1), square(32, 2), square(64, 3) };
    h.settings.default_window_icon = Icon { 2, 1, { 255, 0, 0, 255, 0, 0, 255, 128 } };
    h.run([&] {
        EXPECT_STREQ(g_get_prgname(), "test.moldura.identity");
        EXPECT_STREQ(g_get_application_name(), "Moldura de teste");
        EXPECT_STREQ(gdk_get_program_class(), "test.moldura.identity");
        GList* icons = gtk_window_get_default_icon_list();
        // The default list holds the three window_icons, so default_window_icon does not add a
        // fourth.
        EXPECT_EQ(g_list_length(icons), 3u);
        g_list_free(icons);

        auto id = h.open(h.window_options("about:blank"));
        ASSERT_TRUE(id);
        GtkWindow* window = h.backend.native_window(*id);
        ASSERT_TRUE(h.wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
        Display* display = GDK_WINDOW_XDISPLAY(native);

        XClassHint hint {};
        ASSERT_TRUE(XGetClassHint(display, GDK_WINDOW_XID(native), &hint));
        EXPECT_STREQ(hint.res_name, "test.moldura.identity");
        EXPECT_STREQ(hint.res_class, "test.moldura.identity");
        // XGetClassHint allocates both strings, and the caller frees them with XFree.
        XFree(hint.res_name);
        XFree(hint.res_class);

        // Each image of _NET_WM_ICON: width, height, then one ARGB value a pixel, in longs.
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The three sizes take 258 + 1026 + 4098 = 5382 longs, well within the 1 << 20 asked for,
        // so one call reads the whole property.
        ASSERT_EQ(
            XGetWindowProperty(display, GDK_WINDOW_XID(native), XInternAtom(display, "_NET_WM_ICON", False),
                0, 1L << 20, False, XA_CARDINAL, &type, &format, &count, &after, &data),
            Success);
        ASSERT_NE(data, nullptr);
        // Xlib returns format-32 property data as an array of C long, so each value is read as
        // unsigned long even where long has 64 bits.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        std::vector<std::pair<unsigned long, unsigned long>> sizes;
        std::vector<unsigned long> first_pixels;
        // The walk goes image by image. A 16×16 image takes 2 + 256 longs, so the next one starts
        // 258 values later. The loop stops when no full width and height pair is left.
        for (unsigned long at = 0; at + 2 <= count;) {
            unsigned long width = values[at], height = values[at + 1];
            sizes.emplace_back(width, height);
            if (at + 2 < count)
                first_pixels.push_back(values[at + 2] & 0xffffffffUL);
            at += 2 + width * height;
        }
        XFree(data);
        // Both lists are sorted, so the test does not depend on the order the images were written
        // in.
        std::ranges::sort(sizes);
        EXPECT_EQ(sizes,
            (std::vector<std::pair<unsigned long, unsigned long>> { { 16, 16 }, { 32, 32 }, { 64, 64 } }));
        std::ranges::sort(first_pixels);
        EXPECT_EQ(first_pixels, (std::vector<unsigned long> { 0xff010a14, 0xff020a14, 0xff030a14 }));
    });
}

TEST(Menus, ItemsAndAcceleratorsOfEveryWindowReachTheHost)
{
    Harness h;
    h.run([&] {
        auto first = h.open(h.window_options("about:blank"));
        ASSERT_TRUE(first);
        // The menu is set after the first window opens and before the second, so both a window
        // already open and a later one must get the bar.
        h.backend.set_menu(
            { { "Arquivo", { { "new", "Nova janela", "CmdOrCtrl+N" }, { "quit", "Sair", "CmdOrCtrl+Q" } } },
                { "Ajuda", { { "about", "Sobre", "" } } } });
        auto later = h.open(h.window_options("about:blank"));
        ASSERT_TRUE(later);
        for (auto id : { *first, *later }) {
            GtkWindow* window = h.backend.native_window(id);
            ASSERT_TRUE(h.wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
            GtkWidget* bar = find_menu_bar(window);
            ASSERT_NE(bar, nullptr);
            auto tops = menu_items(bar);
            ASSERT_EQ(tops.size(), 2u);
            EXPECT_STREQ(gtk_menu_item_get_label(tops[0]), "Arquivo");
            auto items = menu_items(gtk_menu_item_get_submenu(tops[0]));
            ASSERT_EQ(items.size(), 2u);
            EXPECT_STREQ(gtk_menu_item_get_label(items[0]), "Nova janela");

            h.host.chosen.clear();
            // Ctrl+Q and Ctrl+N reach the host as quit and new, and a bare q matches no
            // accelerator, so it adds nothing. Activating Ajuda's first item adds about.
            press_key(GTK_WIDGET(window), GDK_KEY_q, GDK_CONTROL_MASK);
            press_key(GTK_WIDGET(window), GDK_KEY_n, GDK_CONTROL_MASK);
            press_key(GTK_WIDGET(window), GDK_KEY_q, GdkModifierType(0));
            gtk_menu_item_activate(menu_items(gtk_menu_item_get_submenu(tops[1]))[0]);
            EXPECT_EQ(h.host.chosen, (std::vector<std::string> { "quit", "new", "about" }));
        }

        // An empty menu removes the bar, and its accelerators, from windows already open.
        h.backend.set_menu({});
        GtkWindow* window = h.backend.native_window(*first);
        EXPECT_EQ(find_menu_bar(window), nullptr);
        h.host.chosen.clear();
        press_key(GTK_WIDGET(window), GDK_KEY_q, GDK_CONTROL_MASK);
        EXPECT_TRUE(h.host.chosen.empty());
    });
}

TEST(NewWindows, AllowedPagesOpenInAPlainWindowOfTheBackend)
{
    struct NewWindowCase {
        const char* how;
        NewWindowAnswer answer;
    };
    const NewWindowCase cases[] = {
        { "link", NewWindowAnswer::Allow },
        { "link", NewWindowAnswer::Deny },
        { "open", NewWindowAnswer::Allow },
        { "open", NewWindowAnswer::Deny },
    };
    Harness h;
    add_page(h.host, "/index.html", "<title>abre</title><body></body>");
    add_page(h.host, "/popup.html", "<title>Janela nova</title><p>nova</p>");
    h.run([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.how) + (c.answer == NewWindowAnswer::Allow ? " allowed" : " denied"));
            std::vector<std::string> asked;
            auto options = h.window_options("index.html");
            // The init script marks the opener's page; its absence in the popup shows the popup is
            // not built from these options.
            options.init_scripts = { { "window.initRan = true;", false } };
            // The callback records each URL it is asked about. The test expects one ask per case,
            // with the absolute local URL.
            options.callbacks.new_window = [&](const std::string& url) {
                asked.push_back(url);
                return c.answer;
            };
            h.loads.clear();
            auto id = h.open(options);
            ASSERT_TRUE(id);
            ASSERT_TRUE(h.wait_loaded(local + "index.html"));
            // Counted after the opener has loaded, so an allowed popup adds exactly one toplevel.
            auto toplevels = toplevel_windows().size();
            if (std::string(c.how) == "link")
                ASSERT_TRUE(h.backend.evaluate_script(*id,
                    "(() => { const a = document.createElement('a');"
                    " a.href = 'popup.html'; a.target = '_blank';"
                    " document.body.append(a); a.click(); })()"));
            else
                ASSERT_TRUE(h.backend.evaluate_script(*id, "window.open('popup.html')"));
            ASSERT_TRUE(h.wait_for([&] { return !asked.empty(); }));
            if (c.answer == NewWindowAnswer::Allow) {
                ASSERT_TRUE(h.wait_for([&] { return toplevel_titled("Janela nova") != nullptr; }));
                GtkWindow* popup = toplevel_titled("Janela nova");
                // The popup's only child is its web view, found through GTK and read with
                // read_directly instead of through a backend id.
                auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(popup)));
                ASSERT_TRUE(h.wait_for([&] { return !webkit_web_view_is_loading(view); }));
                // The popup has no page channel, no init script and no opener. null joins as an
                // empty string, hence the two spaces before the URL.
                EXPECT_EQ(h.read_directly(view,
                              "[typeof window.webkit?.messageHandlers?.moldura, typeof window.initRan,"
                              " window.opener, location.href].join(' ')"),
                    "undefined undefined  " + local + "popup.html");
                EXPECT_EQ(toplevel_windows().size(), toplevels + 1);
                gtk_widget_destroy(GTK_WIDGET(popup));
            } else {
                EXPECT_EQ(h.read(*id, "document.title"), "abre");
                EXPECT_EQ(toplevel_windows().size(), toplevels);
            }
            EXPECT_EQ(asked, std::vector<std::string> { local + "popup.html" });
            // In either case, the popup's load is not among the loads the harness records.
            EXPECT_FALSE(has_load(h.loads, local + "popup.html"));
            h.backend.destroy(*id);
        }
    });
}

TEST(Permissions, OnlyAGrantingCallbackAllows)
{
    struct PermissionCase {
        const char* name;
        std::optional<bool> answer;
        const char* page_sees;
    };
    const PermissionCase cases[] = {
        { "granted", true, "granted" },
        { "refused", false, "denied" },
        { "no callback", std::nullopt, "denied" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A context of its own for each case: the engine remembers an origin's answer for a while.
        Harness h;
        // Adding the case's name, as in "-no callback", gives each case a profile name of its own.
        h.settings.profile_name += std::string("-") + c.name;
        add_page(h.host, "/index.html", "<title>permissão</title>");
        h.run([&] {
            std::vector<std::string> asked;
            auto options = h.window_options("index.html");
            // With no answer the callback stays unset, and the request must then be denied as it
            // is by an explicit refusal.
            if (c.answer) {
                options.callbacks.permission_request = [&](const std::string& kind) {
                    asked.push_back(kind);
                    return *c.answer;
                };
            }
            auto id = h.open(options);
            ASSERT_TRUE(id);
            ASSERT_TRUE(h.wait_loaded(local + "index.html"));
            // Nothing has been decided before the request, so the page starts at "default".
            EXPECT_EQ(h.read(*id, "Notification.permission"), "default");
            EXPECT_EQ(h.read(*id, "Notification.requestPermission()"), c.page_sees);
            // The callback, when set, is asked once, with the kind "notifications".
            EXPECT_EQ(
                asked, c.answer ? std::vector<std::string> { "notifications" } : std::vector<std::string> {});
        });
    }
}

TEST(Zoom, HotkeysZoomOnlyWhenTheWindowAsksForThem)
{
    struct ZoomCase {
        bool enabled;
        bool by_key;
    };
    // Every combination of zoom hotkeys enabled or disabled, by key or by Ctrl+scroll.
    const ZoomCase cases[] = { { false, true }, { false, false }, { true, true }, { true, false } };
    Harness h;
    add_page(h.host, "/index.html", "<title>zoom</title><body style=\"height: 3000px\"></body>");
    h.run([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.enabled ? "enabled" : "disabled") + (c.by_key ? " key" : " scroll"));
            auto options = h.window_options("index.html");
            options.zoom_hotkeys_enabled = c.enabled;
            auto id = h.open(options);
            ASSERT_TRUE(id);
            ASSERT_TRUE(h.wait_loaded(local + "index.html"));
            GtkWindow* window = h.backend.native_window(*id);
            WebKitWebView* view = h.backend.native_view(*id);
            ASSERT_TRUE(h.wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
            if (c.by_key) {
                // Ctrl+plus and Ctrl+equal must each count as a zoom-in step when enabled.
                press_key(GTK_WIDGET(window), GDK_KEY_plus, GDK_CONTROL_MASK);
                press_key(GTK_WIDGET(window), GDK_KEY_equal, GDK_CONTROL_MASK);
            } else {
                scroll(GTK_WIDGET(view), GDK_SCROLL_UP, GDK_CONTROL_MASK);
                scroll(GTK_WIDGET(view), GDK_SCROLL_UP, GDK_CONTROL_MASK);
            }
            // 1.21 is 1.1 × 1.1, the level after two steps; EXPECT_NEAR allows for rounding in the
            // product.
            if (c.enabled)
                EXPECT_NEAR(webkit_web_view_get_zoom_level(view), 1.21, 1e-9);
            else
                EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0);
            if (c.enabled && c.by_key) {
                // Ctrl+0 returns the view to the default level of 1.0.
                press_key(GTK_WIDGET(window), GDK_KEY_0, GDK_CONTROL_MASK);
                EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0);
            }
            h.backend.destroy(*id);
        }
    });
}

// The colour the X server holds at the middle of the view, as 0xRRGGBB.
std::optional<std::uint32_t> colour_on_screen(WebKitWebView* view)
{
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(view));
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(view));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(view));
    // There is nothing to read before the view is realized or while it is smaller than 2 pixels
    // either way.
    if (!native || width < 2 || height < 2)
        return std::nullopt;
    int x = 0, y = 0;
    // The middle is taken in toplevel coordinates: a 400×300 view placed at (0, 24) is read at
    // (200, 174).
    gtk_widget_translate_coordinates(
        GTK_WIDGET(view), gtk_widget_get_toplevel(GTK_WIDGET(view)), 0, 0, &x, &y);
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(native, x + width / 2, y + height / 2, 1, 1);
    if (!pixels)
        return std::nullopt;
    const guchar* p = gdk_pixbuf_read_pixels(pixels);
    // The first three pixbuf bytes are red, green and blue, packed as 0xRRGGBB; any alpha byte
    // after them is ignored.
    std::uint32_t colour = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    g_object_unref(pixels);
    return colour;
}

TEST(Compositing, AWindowDrawsItsPageWithOrWithoutTheCompositor)
{
    Harness h;
    add_page(h.host, "/index.html",
        "<title>colour</title><link rel=\"stylesheet\" href=\"colour.css\"><body></body>");
    h.host.assets["/colour.css"]
        = { 200, "text/css; charset=utf-8", {}, "body { margin: 0; background: #2a7f3c }" };
    h.run([&] {
        // The same page is drawn once with the engine's hardware acceleration policy set to never,
        // and once without that limit.
        for (bool accelerated : { false, true }) {
            SCOPED_TRACE(accelerated ? "with the compositor" : "without it");
            auto options = h.window_options("index.html");
            options.accelerated_compositing = accelerated;
            auto id = h.open(options);
            ASSERT_TRUE(id);
            ASSERT_TRUE(h.wait_loaded(local + "index.html"));
            WebKitWebView* view = h.backend.native_view(*id);
            ASSERT_TRUE(h.wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));
            auto policy
                = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
            EXPECT_EQ(policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, !accelerated);
            // Waits for the stylesheet's #2a7f3c to reach the screen, and prints the colour
            // actually seen if it never does.
            EXPECT_TRUE(h.wait_for([&] { return colour_on_screen(view) == 0x2a7f3cu; }))
                << std::hex << colour_on_screen(view).value_or(0);
            h.backend.destroy(*id);
        }
    });
}

TEST(Loop, PostedWorkRunsInOrderOnTheInterfaceThreadAndNotAfterQuit)
{
    Harness h;
    std::vector<int> seen;
    bool all_on_interface_thread = true;
    bool late_ran = false;
    std::atomic<bool> other_thread_is_interface { true };
    bool posted_before_run_ran = false;
    bool ready_came_first = false;
    // Before run, the test thread is not the interface thread, yet post already accepts work. That
    // work runs only after run's callback has begun.
    EXPECT_FALSE(h.backend.is_ui_thread());
    EXPECT_TRUE(h.backend.post([&] { posted_before_run_ran = true; }));
    h.run([&] {
        // run's callback must start before anything posted ahead of it.
        ready_came_first = !posted_before_run_ran;
        EXPECT_TRUE(h.backend.is_ui_thread());
        // This thread must not count as the interface thread. Its 200 items must run in the order
        // they were posted, each on the interface thread.
        std::thread poster([&] {
            other_thread_is_interface = h.backend.is_ui_thread();
            for (int i = 0; i < 200; ++i) {
                h.backend.post([&, i] {
                    seen.push_back(i);
                    all_on_interface_thread = all_on_interface_thread && h.backend.is_ui_thread();
                });
            }
        });
        // Joined before the wait, so all 200 posts have been made.
        poster.join();
        ASSERT_TRUE(h.wait_for([&] { return seen.size() == 200; }));
        // Both ready in the same turn of the loop: the one behind the quit never runs.
        bool quit_ran = false;
        EXPECT_TRUE(h.backend.post([&] {
            quit_ran = true;
            h.backend.quit();
        }));
        EXPECT_TRUE(h.backend.post([&] { late_ran = true; }));
        ASSERT_TRUE(h.wait_for([&] { return quit_ran; }));
        // Once quit has run, post refuses new work.
        EXPECT_FALSE(h.backend.post([&] { late_ran = true; }));
    });
    EXPECT_FALSE(other_thread_is_interface);
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(all_on_interface_thread);
    EXPECT_TRUE(ready_came_first);
    EXPECT_TRUE(posted_before_run_ran);
    EXPECT_FALSE(late_ran);
    // After run has returned, post still refuses work and no window can be created.
    EXPECT_FALSE(h.backend.post([&] { late_ran = true; }));
    EXPECT_FALSE(h.backend.create_window(h.window_options("index.html")).has_value());
}

} // namespace
} // namespace moldura::testing
