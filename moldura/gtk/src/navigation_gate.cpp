#include "navigation_gate.hpp"

#include "backend_state.hpp"

#include <gio/gunixsocketaddress.h>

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
    connection.lines = adopt_ref(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket))));
    g_data_input_stream_set_newline_type(connection.lines.get(), G_DATA_STREAM_NEWLINE_TYPE_LF);
    gate->read_next(connection);
    return TRUE;
}

void NavigationGate::read_next(Connection& connection)
{
    g_data_input_stream_read_line_async(
        connection.lines.get(), G_PRIORITY_DEFAULT, cancellable_.get(), on_line, &connection);
}

void NavigationGate::on_line(GObject* lines, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    gsize length = 0;
    GFreed<char> line(
        g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(lines), result, &length, &error));
    // Cancelled only when the gate is gone, and the connection with it.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto& connection = *static_cast<Connection*>(data);
    if (!line) {
        if (error)
            g_error_free(error);
        connection.gate->drop(connection);
        return;
    }
    auto* gate = connection.gate;
    std::string_view text(line.get(), length);
    if (auto page = parse_gate_hello(text)) {
        gate->backend_.page_watched(*page);
        gate->read_next(connection);
        return;
    }
    auto question = parse_gate_question(text);
    if (!question) {
        gate->drop(connection);
        return;
    }
    auto answer = gate_answer(question->number, gate->decide(*question));
    // Never waits: a web process that has stopped reading its answers loses its connection, and with it
    // every navigation it would still ask about.
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.socket.get()));
    gssize written = g_pollable_output_stream_write_nonblocking(
        G_POLLABLE_OUTPUT_STREAM(out), answer.data(), answer.size(), nullptr, nullptr);
    if (written != gssize(answer.size())) {
        gate->drop(connection);
        return;
    }
    connection.gate->read_next(connection);
}

void NavigationGate::drop(Connection& connection)
{
    g_io_stream_close(G_IO_STREAM(connection.socket.get()), nullptr, nullptr);
    connections_.remove_if([&](const Connection& held) { return &held == &connection; });
}

bool NavigationGate::decide(const GateQuestion& question)
{
    if (backend_.tearing_down)
        return false;
    if (backend_.is_plain_page(question.page))
        return true;
    ProgramWindow* window = backend_.find_page(question.page);
    if (!window)
        return false;
    if (!window->callbacks.navigation)
        return true;
    auto keep = window->shared_from_this();
    return window->callbacks.navigation(question.address);
}

} // namespace moldura::gtk
