// A web process that cannot load the backend's extension (its file cannot be mapped, as on a file system
// mounted without execution) leaves the program's windows without their guard: their pages load nothing, and
// the reserved hosts stay out of reach of any page of the backend's web contexts all the same.

#include "harness.hpp"
#include "loopback_listener.hpp"

#include <moldura/gobject_handle.hpp>

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace moldura::testing {
namespace {

// The extension files of the running backend's private folders, which live in the user's runtime folder.
std::vector<std::filesystem::path> extension_files()
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(g_get_user_runtime_dir(), error)) {
        auto library = entry.path() / "moldura-web-extension.so";
        if (entry.path().filename().string().starts_with("moldura-") && std::filesystem::exists(library))
            found.push_back(library);
    }
    return found;
}

// In place of the library, bytes no loader can map; a web process started after this loads no extension.
void spoil(const std::filesystem::path& library)
{
    g_unlink(library.c_str());
    std::ofstream(library) << "not a shared object\n";
}

// The backend warns as it refuses a page that never said it has the extension.
struct RefusalWatch {
    int refusals = 0;
    guint handler = 0;
    RefusalWatch()
    {
        handler = g_log_set_handler(
            nullptr, G_LOG_LEVEL_WARNING,
            [](const char*, GLogLevelFlags, const char* message, gpointer data) {
                if (std::string_view(message).find("no web process extension") != std::string_view::npos)
                    ++static_cast<RefusalWatch*>(data)->refusals;
            },
            this);
    }
    ~RefusalWatch() { g_log_remove_handler(nullptr, handler); }
};

TEST(MissingExtension, NavigationsAreRefusedAndReservedHostsStayUnreachable)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    const std::string port = std::to_string(listener.port());
    Harness h;
    // The extension is spoilt: no hello ever comes, and the wait for it need not be long.
    h.settings.extension_wait = std::chrono::milliseconds(5000);
    add_page(h.host, "/start.html", "<title>início</title>");
    h.run([&] {
        auto libraries = extension_files();
        ASSERT_EQ(libraries.size(), 1u);
        spoil(libraries.front());

        RefusalWatch watch;
        std::vector<std::string> asked;
        auto options = h.window_options("start.html");
        options.callbacks.navigation = [&](const std::string& url) {
            asked.push_back(url);
            return true;
        };
        auto id = h.open(options);
        ASSERT_TRUE(id);
        ASSERT_TRUE(h.wait_for([&] { return watch.refusals == 1; }));
        EXPECT_TRUE(asked.empty());
        EXPECT_TRUE(h.loads.empty());
        EXPECT_TRUE(h.host.asset_paths.empty());

        // A later navigation of the window, to a server that answers, is refused the same way.
        ASSERT_TRUE(h.backend.load_url(*id, "http://127.0.0.1:" + port + "/window"));
        ASSERT_TRUE(h.wait_for([&] { return watch.refusals == 2; }));
        EXPECT_TRUE(h.loads.empty());

        // A view of the same context and user content, which no navigation callback guards, still finds the
        // reserved hosts blocked by the content rule alone, whatever it asks for, while it reaches the same
        // listener under its own address.
        WebKitWebView* window_view = h.backend.native_view(*id);
        auto* view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(window_view),
                "user-content-manager", webkit_web_view_get_user_content_manager(window_view), nullptr));
        g_object_ref_sink(view);
        webkit_web_view_load_uri(view, ("http://127.0.0.1:" + port + "/page").c_str());
        ASSERT_TRUE(h.wait_for([&] {
            return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view)
                && std::string(webkit_web_view_get_uri(view)) == "http://127.0.0.1:" + port + "/page";
        }));
        for (const char* host : { "ipc.localhost", "moldura.localhost", "MOLDURA.localhost." }) {
            std::string address = std::string("http://") + host + ":" + port + "/reserved";
            SCOPED_TRACE(address);
            EXPECT_EQ(h.read_awaited(view, "fetch('" + address + "').then(() => 'loaded', () => 'failed')"),
                "failed");
            EXPECT_EQ(h.read_awaited(view,
                          "new Promise(done => { const i = new Image(); i.onload = () => done('loaded');"
                          " i.onerror = () => done('failed'); i.src = '"
                              + address + "'; })"),
                "failed");
        }
        EXPECT_EQ(h.read_awaited(view, "fetch('/reached').then(r => 'loaded ' + r.status, () => 'failed')"),
            "loaded 200");
        g_object_unref(view);
    });
    // A connection the engine opens ahead of a request it may make sends nothing.
    auto seen = listener.seen();
    std::erase(seen, "");
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string> { "/page", "/reached" }));
}

} // namespace
} // namespace moldura::testing
