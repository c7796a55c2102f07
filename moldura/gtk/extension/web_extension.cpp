// Loaded by every web process of the backend's web contexts. It sees each request before it leaves the
// engine, which the user-interface process cannot: requests to the channel's reserved sources fail here, and
// a request that navigates a page's main frame waits here for the program's navigation callback.
//
// The engine answers its navigation decision in the user-interface process before it knows or says which
// frame navigates; here the frame is known, so the question is put again here, for the main frame only, over
// a socket of the backend's that answers on its user-interface thread. The web process waits for the answer
// as it waits for its own synchronous messages; no event of the page runs meanwhile.
//
// A page that the engine makes of itself (about:) sends no request; the main frame's load of one is seen here
// as it starts, when the page's address changes, and asked about then.

#include "gate_protocol.hpp"
#include "reserved_address.hpp"

#include <moldura/gobject_handle.hpp>

#include <gio/gunixsocketaddress.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace moldura::gtk {
namespace {

// A callback runs at once and never waits; a user-interface thread that does not answer in this time is
// stuck, and the navigation is better refused than the page frozen with it.
constexpr guint answer_timeout_seconds = 30;

// The backend's socket; the connection is null until made, and again after it broke or an answer was late.
std::string gate_path;
GRef<GSocket> gate_socket;
// What was read past the last answer.
std::string unread;
std::uint64_t last_question = 0;

// The fetch metadata the engine sets on requests of a potentially trustworthy address names the destination
// outright. Other requests carry none, and a main-frame request is the one for the address the main frame has
// just begun to load (the page's address follows the main frame's provisional load), or the next hop of a
// redirect of that address.
bool navigates_main_frame(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected)
{
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    if (const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr)
        return std::strcmp(destination, "document") == 0;
    const char* page_address = webkit_web_page_get_uri(page);
    const char* loaded
        = redirected ? webkit_uri_response_get_uri(redirected) : webkit_uri_request_get_uri(request);
    return page_address && loaded && std::strcmp(page_address, loaded) == 0;
}

void disconnect_gate()
{
    if (gate_socket)
        g_socket_close(gate_socket.get(), nullptr);
    gate_socket.reset();
    unread.clear();
}

bool connect_gate()
{
    if (gate_socket)
        return true;
    if (gate_path.empty())
        return false;
    auto socket = adopt_ref(
        g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr));
    if (!socket)
        return false;
    auto address = adopt_ref(g_unix_socket_address_new(gate_path.c_str()));
    if (!g_socket_connect(socket.get(), address.get(), nullptr, nullptr))
        return false;
    g_socket_set_timeout(socket.get(), answer_timeout_seconds);
    gate_socket = std::move(socket);
    return true;
}

// Whatever goes wrong on the way, the connection is dropped: what it would carry next is no longer known to
// belong to what is asked.
bool send_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        gssize sent = g_socket_send(gate_socket.get(), bytes.data(), bytes.size(), nullptr, nullptr);
        if (sent <= 0) {
            disconnect_gate();
            return false;
        }
        bytes.remove_prefix(std::size_t(sent));
    }
    return true;
}

std::optional<std::string> receive_line()
{
    for (;;) {
        if (auto end = unread.find('\n'); end != std::string::npos) {
            std::string line = unread.substr(0, end);
            unread.erase(0, end + 1);
            return line;
        }
        // An answer is a number and a digit; anything longer is not one.
        if (unread.size() > 64)
            break;
        char chunk[64];
        gssize received = g_socket_receive(gate_socket.get(), chunk, sizeof chunk, nullptr, nullptr);
        if (received <= 0)
            break;
        unread.append(chunk, std::size_t(received));
    }
    disconnect_gate();
    return std::nullopt;
}

void say_hello(WebKitWebPage* page)
{
    if (connect_gate())
        send_all(gate_hello_line(webkit_web_page_get_id(page)));
}

// Without an answer in time (the backend is gone, the socket broke, the answer is late) the navigation does
// not go ahead.
bool gate_allows(WebKitWebPage* page, const char* address)
{
    if (!connect_gate())
        return false;
    std::uint64_t number = ++last_question;
    auto question = gate_question(number, webkit_web_page_get_id(page), address);
    if (question.empty() || !send_all(question))
        return false;
    while (auto line = receive_line()) {
        switch (read_gate_answer(number, *line)) {
        case GateReading::Allowed:
            return true;
        case GateReading::Refused:
            return false;
        case GateReading::Stale:
            continue;
        case GateReading::Broken:
            disconnect_gate();
            return false;
        }
    }
    return false;
}

gboolean on_send_request(
    WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer)
{
    const char* address = webkit_uri_request_get_uri(request);
    if (!address)
        return TRUE;
    // Refused before anything reads it: no page needs an address this long, and the gate would not take it.
    bool too_long = strnlen(address, gate_max_address + 1) > gate_max_address;
    bool main_frame = navigates_main_frame(page, request, redirected);
    bool reserved = too_long || is_reserved_address(address);
    if (!main_frame)
        return reserved;
    if (!reserved && gate_allows(page, address))
        return FALSE;
    // A main-frame request cancelled outright would commit an empty page in place of the one shown; sent to
    // the reserved scheme's refusal instead, it fails in the user-interface process and the frame keeps its
    // page.
    webkit_uri_request_set_uri(request, refused_navigation.data());
    return FALSE;
}

// The page's address follows the main frame's load from its start, its redirects and its commit; only the
// start of a load of a page made without a request is asked about here, the rest having been asked as their
// request was sent. The answer cannot stop it here: a load stopped as it starts leaves the page it had unable
// to load anything more. The backend goes back from it once it has committed.
void on_page_address(WebKitWebPage* page, GParamSpec*, gpointer)
{
    const char* address = webkit_web_page_get_uri(page);
    if (address && made_without_request(address))
        gate_allows(page, address);
}

// The backend lets a program window's page navigate only once the page has said it is watched here.
void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
    g_signal_connect(page, "notify::uri", G_CALLBACK(on_page_address), nullptr);
    say_hello(page);
}

} // namespace
} // namespace moldura::gtk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data)
{
    const char* path = nullptr;
    if (user_data && g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE_STRING))
        path = g_variant_get_string(const_cast<GVariant*>(user_data), nullptr);
    if (path)
        moldura::gtk::gate_path = path;
    if (!moldura::gtk::connect_gate())
        g_warning("moldura: the navigation gate cannot be reached; main-frame navigations will not load");
    g_signal_connect(extension, "page-created", G_CALLBACK(moldura::gtk::on_page_created), nullptr);
}
