// The channel's reserved sources against the real engine: no page of any window, the local origin's, a remote
// one's or one in a window of the backend's own, reaches `ipc.localhost`, `moldura.localhost` or the scheme
// `ipc`, however it asks, while the same page reaches the same loopback listener under another name.

#include "gate_protocol.hpp"
#include "harness.hpp"
#include "loopback_listener.hpp"
#include "reserved_address.hpp"
#include "test_tls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moldura::testing {
namespace {

TEST(ReservedAddress, TheSchemeAndTheHostUnderAnySchemeAndPort)
{
    const std::pair<std::string_view, bool> cases[] = {
        { "ipc://localhost/invoke", true },
        { "IPC:invoke", true },
        { "ipc:", true },
        { "http://ipc.localhost/", true },
        { "http://ipc.localhost:8080/x?y#z", true },
        { "https://IPC.LocalHost/", true },
        { "ws://ipc.localhost:1/", true },
        { "wss://ipc.localhost/", true },
        { "http://ipc.localhost./", true },
        { "http://user:pass@ipc.localhost:9/", true },
        { "http://moldura.localhost/", true },
        { "https://MOLDURA.localhost.:8443/x", true },
        { "ws://moldura.localhost:1/", true },
        { "moldura://localhost/", false },
        { "http://moldura.localhost.example/", false },
        { "http://a.moldura.localhost/", false },
        { "http://ipc.localhost.example/", false },
        { "http://x.ipc.localhost/", false },
        { "http://ipclocalhost/", false },
        { "ipcs://ipc/", false },
        { "moldura://localhost/index.html", false },
        { "about:blank", false },
        { "not an address", false },
    };
    for (const auto& [uri, reserved] : cases) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(gtk::is_reserved_address(uri), reserved);
    }
}

TEST(GateProtocol, AQuestionTravelsOnOneLineAndItsAnswerRepeatsItsNumber)
{
    EXPECT_EQ(gtk::gate_question(3, 7, "https://a.test/x y"), "3 7 https://a.test/x y\n");
    EXPECT_EQ(gtk::gate_question(3, 7, "https://a.test/\nx"), "");
    EXPECT_EQ(gtk::gate_question(3, 7, ""), "");
    auto parsed = gtk::parse_gate_question("4 18446744073709551615 data:text/html,a b");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->number, 4u);
    EXPECT_EQ(parsed->page, 18446744073709551615u);
    EXPECT_EQ(parsed->address, "data:text/html,a b");
    for (std::string_view bad : { "", "7", "7 8", "7 8 ", " 8 x", "7  x", "x7 8 https://a.test/",
             "-1 8 https://a.test/", "1 18446744073709551616 a", "hello 7" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(gtk::parse_gate_question(bad));
    }

    EXPECT_EQ(gtk::gate_hello_line(12), "hello 12\n");
    EXPECT_EQ(gtk::parse_gate_hello("hello 12"), 12u);
    for (std::string_view bad : { "hello", "hello ", "hello 1x", "1 12 hello", "hello -1" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(gtk::parse_gate_hello(bad));
    }
}

// The answer awaited is told from a late one to an earlier question, which is passed over, and from a line
// that answers nothing asked, after which the connection is no longer trusted.
TEST(GateProtocol, OnlyTheAnswerToTheQuestionAskedDecidesIt)
{
    EXPECT_EQ(gtk::gate_answer(5, true), "5 1\n");
    EXPECT_EQ(gtk::gate_answer(5, false), "5 0\n");
    using gtk::GateReading;
    const std::pair<std::string_view, GateReading> cases[] = {
        { "5 1", GateReading::Allowed },
        { "5 0", GateReading::Refused },
        { "4 1", GateReading::Stale },
        { "0 1", GateReading::Stale },
        { "6 1", GateReading::Broken },
        { "1", GateReading::Broken },
        { "0", GateReading::Broken },
        { "5 2", GateReading::Broken },
        { "5 11", GateReading::Broken },
        { "5  1", GateReading::Broken },
        { "x 1", GateReading::Broken },
        { "", GateReading::Broken },
    };
    for (const auto& [line, reading] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(gtk::read_gate_answer(5, line), reading);
    }
}

// How a page asks for an address, as an expression whose promise settles with what the page saw.
struct Probe {
    const char* how;
    std::string (*expression)(const std::string& address);
};

std::string js_text(const std::string& text)
{
    return nlohmann::json(text).dump();
}

const Probe probes[] = {
    { "fetch",
        [](const std::string& a) {
            return "fetch(" + js_text(a) + ").then(r => 'loaded ' + r.status, () => 'failed')";
        } },
    { "xhr",
        [](const std::string& a) {
            return "new Promise(done => { const x = new XMLHttpRequest(); x.onload = () => done('loaded');"
                   " x.onerror = () => done('failed'); x.open('GET', "
                + js_text(a) + "); x.send(); })";
        } },
    { "img",
        [](const std::string& a) {
            return "new Promise(done => { const i = new Image(); i.onload = () => done('loaded');"
                   " i.onerror = () => done('failed'); i.src = "
                + js_text(a) + "; })";
        } },
    { "websocket",
        [](const std::string& a) {
            std::string ws = a.starts_with("http") ? "ws" + a.substr(4) : a;
            return "new Promise(done => { const w = new WebSocket(" + js_text(ws)
                + "); w.onopen = () => done('loaded'); w.onerror = () => done('failed'); })";
        } },
};

// Every probe to every reserved form must fail; the listener is checked by the caller.
void expect_refused_everywhere(Harness& h, WebKitWebView* view, int port, const std::string& where)
{
    const std::string port_text = std::to_string(port);
    const std::string reserved[] = {
        "http://ipc.localhost:" + port_text + "/" + where,
        "http://IPC.localhost.:" + port_text + "/" + where + "-dot",
        "https://ipc.localhost:" + port_text + "/" + where + "-tls",
        "ipc://localhost/" + where,
        "http://moldura.localhost:" + port_text + "/" + where,
        "https://Moldura.LocalHost:" + port_text + "/" + where + "-tls",
    };
    for (const auto& address : reserved) {
        for (const auto& probe : probes) {
            if (std::string_view(probe.how) == "websocket" && address.starts_with("ipc:"))
                continue;
            SCOPED_TRACE(where + " " + probe.how + " " + address);
            EXPECT_EQ(h.read_awaited(view, probe.expression(address)), "failed");
        }
    }
}

// The same page reaches the listener when it asks by another name. An HTTPS page may not ask for plain HTTP,
// so it asks for HTTPS, whose handshake the listener sees begin.
void expect_reached(Harness& h, WebKitWebView* view, int port, const std::string& where, bool secure_page)
{
    SCOPED_TRACE(where);
    std::string address = std::string(secure_page ? "https://" : "http://")
        + "127.0.0.1:" + std::to_string(port) + "/reached-" + where;
    EXPECT_EQ(h.read_awaited(view, probes[0].expression(address)), secure_page ? "failed" : "loaded 200");
}

// A top-level navigation to a reserved address fails inside the engine and leaves the page where it was.
void expect_navigation_refused(Harness& h, WebKitWebView* view, const std::string& address)
{
    SCOPED_TRACE("navigation to " + address);
    std::string before = webkit_web_view_get_uri(view);
    ASSERT_TRUE(h.wait_refused_load(
        view, [&] { h.read_directly(view, "location.href = " + js_text(address) + "; 'sent'"); }));
    EXPECT_EQ(h.read_directly(view, "location.href"), before);
    EXPECT_EQ(webkit_web_view_get_uri(view), before);
}

TEST(ReservedSources, NoPageOfAnyWindowReachesThem)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    TestServer server(loopback_identity());
    server.route("/remote", html_page("<title>remota</title><body></body>"));

    Harness h;
    h.settings.trusted_certificates = loopback_trust();
    // The control page's policy names the channel's sources; this one lets the page ask for anything at all,
    // so that what stops a request is the shell's reservation and not the policy.
    h.host.assets["/local.html"] = { 200, "text/html; charset=utf-8",
        { { "Content-Security-Policy",
            "default-src 'self'; connect-src * ipc:; img-src * ipc:; frame-src * ipc:" } },
        "<title>local</title><body></body>" };
    const int port = listener.port();
    h.run([&] {
        auto local = h.open(h.window_options("local.html"));
        ASSERT_TRUE(local);
        ASSERT_TRUE(h.wait_loaded("moldura://localhost/local.html"));
        WebKitWebView* local_view = h.backend.native_view(*local);
        expect_refused_everywhere(h, local_view, port, "local");
        expect_reached(h, local_view, port, "local", false);
        // A WebSocket leaves the web process by another way than the other requests; this one goes out.
        EXPECT_EQ(
            h.read_awaited(local_view,
                probes[3].expression("http://127.0.0.1:" + std::to_string(port) + "/reached-websocket")),
            "failed");

        auto options = h.window_options(server.origin() + "/remote");
        options.callbacks.new_window = [](const std::string&) { return NewWindowAnswer::Allow; };
        auto remote = h.open(options);
        ASSERT_TRUE(remote);
        ASSERT_TRUE(h.wait_loaded(server.origin() + "/remote"));
        WebKitWebView* remote_view = h.backend.native_view(*remote);
        expect_refused_everywhere(h, remote_view, port, "remote");
        expect_reached(h, remote_view, port, "remote", true);

        // A window of the backend's own, opened by the remote page.
        auto before = toplevel_windows();
        h.read_directly(
            remote_view, "window.open(" + js_text(server.origin() + "/remote?plain") + "); 'opened'");
        GtkWindow* plain = nullptr;
        ASSERT_TRUE(h.wait_for([&] {
            for (GtkWindow* window : toplevel_windows()) {
                if (std::find(before.begin(), before.end(), window) == before.end())
                    plain = window;
            }
            return plain != nullptr;
        }));
        auto* plain_view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(plain)));
        ASSERT_TRUE(h.wait_for([&] {
            return !webkit_web_view_is_loading(plain_view)
                && std::string(webkit_web_view_get_uri(plain_view)) == server.origin() + "/remote?plain";
        }));
        expect_refused_everywhere(h, plain_view, port, "plain");
        expect_reached(h, plain_view, port, "plain", true);

        for (WebKitWebView* view : { local_view, remote_view, plain_view }) {
            expect_navigation_refused(
                h, view, "http://ipc.localhost:" + std::to_string(port) + "/navigation");
            expect_navigation_refused(h, view, "ipc://localhost/navigation");
            expect_navigation_refused(
                h, view, "http://moldura.localhost:" + std::to_string(port) + "/navigation");
        }
        gtk_widget_destroy(GTK_WIDGET(plain));
    });

    std::vector<std::string> expected = { "/reached-local", "/reached-websocket", "tls", "tls" };
    auto seen = listener.seen();
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

} // namespace
} // namespace moldura::testing
