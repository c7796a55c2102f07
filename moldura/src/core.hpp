#pragma once

// The application's shared core: what every App, Window and Application handle points to.

#include <moldura/app.hpp>
#include <moldura/backend.hpp>
#include <moldura/runtime.hpp>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <typeindex>
#include <vector>

namespace moldura {

struct Builder::Parts {
    std::map<std::type_index, std::shared_ptr<void>> states;
    std::vector<Plugin> plugins;
    std::vector<CommandHandler> invoke_handlers;
    std::vector<SetupStep> setup_steps;
    std::vector<MenuListener> menu_listeners;
    std::vector<AccessCheck> extra_access_checks;
};

struct Core final : BackendHost {
    struct WindowEntry {
        WindowId id = 0;
        std::string label;
        std::vector<WindowEventListener> listeners;
    };

    Context context;
    std::unique_ptr<Backend> backend;
    // Declared before the states, so they are destroyed first: a state may hold work on the runtime.
    Runtime runtime;
    std::map<std::type_index, std::shared_ptr<void>> states;
    std::vector<Plugin> plugins;
    // In the order given: the first that handles a call takes it.
    std::vector<CommandHandler> invoke_handlers;
    // Tests' own refusals, asked after the permission data has let a plugin command through.
    std::vector<AccessCheck> extra_access_checks;
    // In the order given; the first failure ends start-up.
    std::vector<SetupStep> setup_steps;
    std::vector<MenuListener> menu_listeners;
    RunCallback run_callback;
    std::weak_ptr<Core> self;

    mutable std::mutex windows_mutex;
    std::vector<WindowEntry> windows;

    // The page bridge, touched on the user-interface thread only. A window's bridge state belongs to the page
    // it shows (the engine's count of documents in it): the first message of a newer page forgets the older
    // one's waiting receive call, deliveries and listeners.
    struct Delivery {
        nlohmann::ordered_json value;
        // Its length as JSON text, counted once when it is queued.
        std::size_t bytes = 0;
    };
    struct Outbox {
        std::uint64_t page = 0;
        std::deque<Delivery> deliveries;
        std::size_t bytes = 0;
        std::optional<Responder> waiting;
        std::size_t listeners = 0;
        // Set by the first dropped delivery, so that a page that does not keep up is logged once, not per
        // event.
        bool dropping = false;
    };
    std::map<WindowId, Outbox> outboxes;
    struct Listener {
        WindowId window;
        std::string event;
        std::uint32_t handler;
    };
    // By id, which only grows: in the order the page added them.
    std::map<std::uint64_t, Listener> listeners;
    std::uint64_t next_listener_id = 1;

    mutable std::mutex resources_mutex;
    std::map<std::uint32_t, std::shared_ptr<void>> resources;
    std::uint32_t next_resource_id = 1;

    std::atomic<bool> loop_ended = false;
    // The loop came up: a backend that returns without it could not start the window system.
    bool loop_came_up = false;
    int exit_code = 0;

    bool post(std::function<void()>);
    bool on_ui_thread() const;
    // Blocks the calling thread until fn has run on the user-interface thread; what names the caller in the
    // programming error a task that calls it gets.
    bool run_and_wait(std::string_view what, std::function<void()>);
    // The task's hop to the user-interface thread: resumes it on the runtime once fn has run (true) or once
    // the loop has dropped fn unrun (false).
    boost::asio::awaitable<bool> run_on_ui(std::function<void()>);
    // A live window's id by its label, and its label by its id: all that callers need of its entry, read
    // without copying its listeners.
    std::optional<WindowId> window_id(std::string_view label) const;
    std::optional<std::string> window_label(WindowId) const;
    std::expected<WindowId, std::string> create_window_on_ui(const WindowOptions&);
    bool request_exit(std::optional<int> code);
    void dispatch(Invoke&);
    std::optional<std::string> refuse_access(const Invoke&) const;
    // Hands a payload to a page callback; from another thread it is posted.
    bool deliver(WindowId, std::uint32_t callback, nlohmann::ordered_json payload);
    // The bridge state of the window's page, the older page's state forgotten when that page is newer.
    Outbox& page_outbox(WindowId, std::uint64_t page);
    void receive(Invoke&, std::uint64_t page);
    // Queues a delivery of that length, or drops it when the page's outbox is full.
    void enqueue(WindowId, std::size_t bytes, const std::function<nlohmann::ordered_json()>& make);
    void answer_waiting(Outbox&);
    void forget_listeners(WindowId);
    bool emit(std::optional<std::string> label, std::string event, nlohmann::ordered_json payload);
    bool builtin_command(std::string_view plugin, std::string_view command, Invoke&);
    void forget_window(WindowId);

    // BackendHost
    void loop_ready() override;
    bool close_requested(WindowId) override;
    void window_destroyed(WindowId) override;
    void menu_chosen(const std::string& item_id) override;
    void page_message(PageMessage) override;
    AssetResponse asset_request(std::string_view path) override;
    void ended_by_signal(int signal_number) override;

private:
    void deliver_window_event(WindowId, WindowEvent&);
    void judge_exit_request(std::optional<int> code);
    void fatal(std::string_view line);
};

namespace detail {

// How the shell layer's own code, and the test-only hooks, reach inside the handles.
struct Internals {
    static const std::shared_ptr<Core>& core(const App& app) { return app.core_; }
    static Window window(std::shared_ptr<Core> core, WindowId id, std::string label)
    {
        return Window(std::move(core), id, std::move(label));
    }
    static Builder::Parts& parts(Builder& builder) { return *builder.parts_; }
};

} // namespace detail

} // namespace moldura
