#include "navigation_gate.hpp"

#include "backend_state.hpp"

#include <gio/gunixsocketaddress.h>

#include <optional>
#include <string>
#include <string_view>

namespace moldura::gtk {

NavigationGate::NavigationGate(BackendState& backend)
    : backend_(backend)
    , service_(adopt_ref(g_socket_service_new()))
    , cancellable_(adopt_ref(g_cancellable_new()))
{
}

std::unique_ptr<NavigationGate> NavigationGate::listen(BackendState& backend, const std::string& path)
{
    std::unique_ptr<NavigationGate> gate(new NavigationGate(backend));
    auto address = adopt_ref(g_unix_socket_address_new(path.c_str()));
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(gate->service_.get()), address.get(),
            G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        g_warning("moldura: the navigation gate cannot listen at %s: %s", path.c_str(), error->message);
        g_error_free(error);
        return nullptr;
    }
    g_signal_connect(gate->service_.get(), "incoming", G_CALLBACK(on_incoming), gate.get());
    g_socket_service_start(gate->service_.get());
    return gate;
}

NavigationGate::~NavigationGate()
{
    g_cancellable_cancel(cancellable_.get());
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    for (auto& connection : connections_)
        g_io_stream_close(G_IO_STREAM(connection.socket.get()), nullptr, nullptr);
}

gboolean NavigationGate::on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data)
{
    auto* gate = static_cast<NavigationGate*>(data);
    auto& connection = gate->connections_.emplace_back();
    connection.gate = gate;
    connection.socket = add_ref(socket);
    gate->read_next(connection);
    return TRUE;
}

void NavigationGate::read_next(Connection& connection)
{
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection.socket.get())),
        connection.chunk.data(), connection.chunk.size(), G_PRIORITY_DEFAULT, cancellable_.get(), on_read,
        &connection);
}

// Lines are taken as they are whole; a web process that sends a line longer than any question loses its
// connection as soon as that is known, before the rest of it is read.
void NavigationGate::on_read(GObject* input, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    gssize read = g_input_stream_read_finish(G_INPUT_STREAM(input), result, &error);
    // Cancelled only when the gate is gone, and the connection with it.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    if (error)
        g_error_free(error);
    auto& connection = *static_cast<Connection*>(data);
    auto* gate = connection.gate;
    if (read <= 0) {
        gate->drop(connection);
        return;
    }
    std::string_view received(connection.chunk.data(), std::size_t(read));
    while (!received.empty()) {
        auto end = received.find('\n');
        if (end == std::string_view::npos) {
            if (connection.unread.size() + received.size() > gate_max_line) {
                gate->drop(connection);
                return;
            }
            connection.unread.append(received);
            break;
        }
        if (connection.unread.size() + end > gate_max_line) {
            gate->drop(connection);
            return;
        }
        std::string line = std::move(connection.unread);
        connection.unread.clear();
        line.append(received.substr(0, end));
        received.remove_prefix(end + 1);
        if (!gate->take_line(connection, line)) {
            gate->drop(connection);
            return;
        }
    }
    gate->read_next(connection);
}

bool NavigationGate::take_line(Connection& connection, std::string_view line)
{
    if (auto page = parse_gate_hello(line)) {
        backend_.page_watched(*page);
        return true;
    }
    auto question = parse_gate_question(line);
    if (!question || question->address.size() > gate_max_address)
        return false;
    auto answer = gate_answer(question->number, decide(*question));
    // Never waits: a web process that has stopped reading its answers loses its connection, and with it
    // every navigation it would still ask about.
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.socket.get()));
    gssize written = g_pollable_output_stream_write_nonblocking(
        G_POLLABLE_OUTPUT_STREAM(out), answer.data(), answer.size(), nullptr, nullptr);
    return written == gssize(answer.size());
}

void NavigationGate::drop(Connection& connection)
{
    g_io_stream_close(G_IO_STREAM(connection.socket.get()), nullptr, nullptr);
    connections_.remove_if([&](const Connection& held) { return &held == &connection; });
}

namespace {

// The scheme, host and port of an http or https address; nothing for any other.
std::optional<std::string> site_of(const char* address)
{
    auto parsed = adopt_ref(g_uri_parse(address, G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed)
        return std::nullopt;
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    if (!host || (g_ascii_strcasecmp(scheme, "https") != 0 && g_ascii_strcasecmp(scheme, "http") != 0))
        return std::nullopt;
    GFreed<char> lower_host(g_ascii_strdown(host, -1));
    GFreed<char> lower_scheme(g_ascii_strdown(scheme, -1));
    return std::string(lower_scheme.get()) + "://" + lower_host.get() + ":"
        + std::to_string(g_uri_get_port(parsed.get()));
}

// Whether the main frame's navigation goes to an http or https address of another site than its page's:
// what a program may hand over to a browser, and what a page could ask for in a flood.
bool leaves_site(ProgramWindow& window, const std::string& address)
{
    if (window.refused_site_interval_ms == 0)
        return false;
    auto target = site_of(address.c_str());
    if (!target)
        return false;
    const char* page = webkit_web_view_get_uri(window.view);
    return !page || site_of(page) != target;
}

} // namespace

bool NavigationGate::decide(const GateQuestion& question)
{
    if (backend_.tearing_down)
        return false;
    if (backend_.is_plain_page(question.page))
        return true;
    ProgramWindow* window = backend_.find_page(question.page);
    if (!window)
        return false;
    if (question.address.size() > window->max_address_length)
        return false;
    if (!window->callbacks.navigation)
        return true;
    auto keep = window->shared_from_this();
    if (!leaves_site(*window, question.address)) {
        bool allowed = window->callbacks.navigation(question.address);
        // The engine loads such a page whatever the answer; the window goes back from it once it has
        // committed (web_view_events.cpp).
        if (!allowed && made_without_request(question.address))
            window->refused_page = question.address;
        return allowed;
    }
    gint64 now = g_get_monotonic_time();
    bool fresh = window->activations > window->refused_site_activation
        || now - window->refused_site_at >= gint64(window->refused_site_interval_ms) * 1000;
    if (!fresh) {
        if (!window->refused_site_logged)
            g_message(
                "moldura: a page's navigations to other sites come faster than refused; refused unasked");
        window->refused_site_logged = true;
        return false;
    }
    bool allowed = window->callbacks.navigation(question.address);
    if (!allowed) {
        window->refused_site_activation = window->activations;
        window->refused_site_at = now;
        window->refused_site_logged = false;
    }
    return allowed;
}

} // namespace moldura::gtk
