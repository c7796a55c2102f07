#pragma once

// The user-interface end of the web process extension's navigation questions: a Unix socket in the run's
// private folder, read on the user-interface thread. Each question names a page and the address its main
// frame is about to request; the answer is the navigation callback's of the program window showing that page.
// A hello names a page whose web process has the extension, the one condition for its navigations to load.

#include "gate_protocol.hpp"

#include <moldura/gobject_handle.hpp>

#include <gio/gio.h>

#include <array>
#include <list>
#include <memory>
#include <string>
#include <string_view>

namespace moldura::gtk {

class BackendState;

class NavigationGate {
public:
    // Listens at the path; nothing when no socket can be made there.
    static std::unique_ptr<NavigationGate> listen(BackendState&, const std::string& path);
    // Stops listening and drops every connection; a web process still waiting hears no answer.
    ~NavigationGate();
    NavigationGate(const NavigationGate&) = delete;
    NavigationGate& operator=(const NavigationGate&) = delete;

private:
    struct Connection {
        NavigationGate* gate = nullptr;
        GRef<GSocketConnection> socket;
        // What was read and is not yet a whole line; never longer than a line may be.
        std::string unread;
        std::array<char, 64 * 1024> chunk {};
    };

    explicit NavigationGate(BackendState&);
    static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer gate);
    static void on_read(GObject* input, GAsyncResult*, gpointer connection);
    void read_next(Connection&);
    // false when the connection is to be dropped.
    bool take_line(Connection&, std::string_view line);
    void drop(Connection&);
    bool decide(const GateQuestion&);

    BackendState& backend_;
    GRef<GSocketService> service_;
    GRef<GCancellable> cancellable_;
    std::list<Connection> connections_;
};

} // namespace moldura::gtk
