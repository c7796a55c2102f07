// A content rule of the engine's blocks every request to the reserved hosts, whatever its kind: WebSocket
// handshakes leave the web process without passing the extension's request signal, and a web process whose
// extension did not load must not reach those hosts either. Compiled once a run, before the first web view.

#include "backend_state.hpp"
#include "reserved_address.hpp"

#include <string>

namespace moldura::gtk {

namespace {

// Addresses reach the rules normalised: the host in lower case, and a port or a path after it. The rules know
// no alternation, hence one rule a host. A main frame's document is left to the extension, which refuses it
// without the engine's error page in place of the page shown; a page without the extension does not
// navigate at all.
constexpr const char* rules = R"rules([
  {"trigger": {"url-filter": "^[a-z][-+.a-z0-9]*://([^/]*@)?ipc\\.localhost\\.?[:/]",
               "load-context": ["child-frame"]},
   "action": {"type": "block"}},
  {"trigger": {"url-filter": "^[a-z][-+.a-z0-9]*://([^/]*@)?moldura\\.localhost\\.?[:/]",
               "load-context": ["child-frame"]},
   "action": {"type": "block"}},
  {"trigger": {"url-filter": "^[a-z][-+.a-z0-9]*://([^/]*@)?ipc\\.localhost\\.?[:/]",
               "resource-type": ["image", "style-sheet", "script", "font", "raw", "svg-document", "media",
                                 "popup", "ping", "fetch", "websocket", "other"]},
   "action": {"type": "block"}},
  {"trigger": {"url-filter": "^[a-z][-+.a-z0-9]*://([^/]*@)?moldura\\.localhost\\.?[:/]",
               "resource-type": ["image", "style-sheet", "script", "font", "raw", "svg-document", "media",
                                 "popup", "ping", "fetch", "websocket", "other"]},
   "action": {"type": "block"}}
])rules";

} // namespace

GRef<WebKitUserContentFilter> compile_reserved_filter(const std::string& folder)
{
    GFreed<char> storage(g_build_filename(folder.c_str(), "filters", nullptr));
    auto store = adopt_ref(webkit_user_content_filter_store_new(storage.get()));
    auto source = adopt_ref(g_bytes_new_static(rules, std::char_traits<char>::length(rules)));
    struct Result {
        bool done = false;
        GRef<WebKitUserContentFilter> filter;
    } result;
    webkit_user_content_filter_store_save(
        store.get(), "moldura-reserved", source.get(), nullptr,
        [](GObject* store, GAsyncResult* answer, gpointer data) {
            auto& result = *static_cast<Result*>(data);
            GError* error = nullptr;
            result.filter = adopt_ref(webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(store), answer, &error));
            if (error) {
                g_warning("moldura: the reserved-host rule is not compiled: %s", error->message);
                g_error_free(error);
            }
            result.done = true;
        },
        &result);
    // Before the loop runs: the compiler answers on this thread's main context.
    while (!result.done)
        g_main_context_iteration(nullptr, TRUE);
    return std::move(result.filter);
}

} // namespace moldura::gtk
