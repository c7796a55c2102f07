#pragma once

// The application: a builder that collects state, plugins and hooks, and a copyable handle through which
// commands, callbacks and tasks reach windows, state, the event loop and the runtime.

#include <moldura/backend.hpp>
#include <moldura/context.hpp>
#include <moldura/webview.hpp>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace moldura {

// The exit code that marks a restart: the process starts itself again once the loop has ended.
inline constexpr int RESTART_EXIT_CODE = 2147483647;
// The exit code of a fatal start-up failure.
inline constexpr int FATAL_EXIT_CODE = 101;

class App;
struct Core;

namespace detail {
// The shell layer's own way into the handles; declared in no public header.
struct Internals;

template <class T> constexpr std::string_view type_name()
{
    std::string_view name = __PRETTY_FUNCTION__;
    auto start = name.find("T = ") + 4;
    auto end = name.find_first_of(";]", start);
    return name.substr(start, end - start);
}
[[noreturn]] void programming_error(std::string_view what);
} // namespace detail

// Work for the user-interface thread that never ran there: the event loop has ended, or dropped it unrun.
struct LoopEnded {
    bool operator==(const LoopEnded&) const = default;
};

// What awaiting work on the user-interface thread gives: the work's result, or LoopEnded.
template <class T> using OnUi = std::expected<T, LoopEnded>;

class WindowEvent {
public:
    enum class Kind { CloseRequested, Destroyed };
    WindowEvent(Kind kind, std::string label)
        : kind_(kind)
        , label_(std::move(label))
    {
    }

    Kind kind() const { return kind_; }
    const std::string& label() const { return label_; }
    // Counts only for a close request, and only before the listener returns.
    void prevent_close() { prevented_ = true; }
    bool close_prevented() const { return prevented_; }

private:
    Kind kind_;
    std::string label_;
    bool prevented_ = false;
};

using WindowEventListener = std::function<void(WindowEvent&)>;

class RunEvent {
public:
    enum class Kind { Ready, ExitRequested, WindowEvent, Exit };
    static RunEvent ready() { return RunEvent(Kind::Ready); }
    static RunEvent exit_requested(std::optional<int> code)
    {
        RunEvent e(Kind::ExitRequested);
        e.code_ = code;
        return e;
    }
    static RunEvent window_event(moldura::WindowEvent* event)
    {
        RunEvent e(Kind::WindowEvent);
        e.window_event_ = event;
        return e;
    }
    static RunEvent exit(int code)
    {
        RunEvent e(Kind::Exit);
        e.code_ = code;
        return e;
    }

    Kind kind() const { return kind_; }
    // The code of an exit request (absent when the shell raised it) or of the exit.
    std::optional<int> exit_code() const { return code_; }
    moldura::WindowEvent* window_event() const { return window_event_; }
    // Refuses an exit request; counts only before the run callback returns.
    void prevent_exit() { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }

private:
    explicit RunEvent(Kind kind)
        : kind_(kind)
    {
    }
    Kind kind_;
    std::optional<int> code_;
    moldura::WindowEvent* window_event_ = nullptr;
    bool prevented_ = false;
};

// One answer to one page call, given at most once; a second answer is dropped.
class Responder {
public:
    Responder() = default;
    explicit Responder(std::function<void(bool ok, nlohmann::ordered_json value)> send);

    void resolve(nlohmann::ordered_json value) const;
    void reject(nlohmann::ordered_json value) const;
    bool answered() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// One call of a page command, as the native side receives it.
struct Invoke {
    std::string command;
    WindowId window_id = 0;
    std::string window_label;
    std::string webview_label;
    // The calling web view's address as the engine reported it when the message arrived.
    std::string page_url;
    nlohmann::ordered_json payload;
    Responder responder;
};

// A progress channel the page handed over in a payload ("__CHANNEL__:<id>"): messages reach the page in
// order.
class Channel {
public:
    // The channel named by that payload value, or nothing when the value names none.
    static std::optional<Channel> from(const App&, const Invoke&, const nlohmann::ordered_json& value);

    bool send(nlohmann::ordered_json message);
    // The last message; the page releases its end.
    void close();

private:
    Channel(std::shared_ptr<Core> core, WindowId window, std::uint32_t callback)
        : core_(std::move(core))
        , window_(window)
        , callback_(callback)
    {
    }
    std::shared_ptr<Core> core_;
    WindowId window_;
    std::uint32_t callback_;
    std::shared_ptr<std::atomic<std::uint64_t>> index_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Handles a call it recognises (and returns true); false leaves the call to the shell's not-found answer.
using CommandHandler = std::function<bool(const App&, Invoke&)>;

// Refuses a call with its sentence, or lets it through.
using AccessCheck = std::function<std::optional<std::string>(const Invoke&)>;

struct Plugin {
    std::string name;
    // Gets the command without its "plugin:<name>|" prefix.
    std::function<bool(const App&, std::string_view command, Invoke&)> invoke;
    std::function<void(const App&)> setup;
    // Called as the application goes, once its workers have stopped: ends what the plugin has under way
    // outside them (a transfer thread), whose tasks would otherwise keep the application alive.
    std::function<void()> stop;
};

// A window by its identity. Operations from the user-interface thread run at once; from any other thread they
// are posted to it in order and report only whether they were handed over, except url(), which waits. A task
// never waits that way: it awaits async_url(), or App::on_ui() for results the user-interface thread gives.
class Window {
public:
    WindowId id() const { return id_; }
    const std::string& label() const { return label_; }

    bool show() const;
    bool hide() const;
    bool unminimize() const;
    bool focus() const;
    // Raises no close request.
    bool destroy() const;
    void on_window_event(WindowEventListener) const;

    // Blocks until the user-interface thread answers; not for tasks (a programming error there).
    std::optional<std::string> url() const;
    // The same query from a task, which holds no thread while it waits; nothing when the loop has ended.
    boost::asio::awaitable<std::optional<std::string>> async_url() const;
    bool navigate(std::string url) const;
    bool eval(std::string script) const;
    bool set_cookie(Cookie) const;

private:
    friend class App;
    friend struct detail::Internals;
    Window(std::shared_ptr<Core> core, WindowId id, std::string label);
    bool run_on_ui(std::function<bool(Backend&)>) const;
    std::shared_ptr<Core> core_;
    WindowId id_;
    std::string label_;
};

class App {
public:
    explicit App(std::shared_ptr<Core> core)
        : core_(std::move(core))
    {
    }

    // The managed state of that type; its absence is a programming error that names the type.
    template <class T> T& state() const
    {
        auto* value = static_cast<T*>(find_state(typeid(T)));
        if (!value)
            detail::programming_error(
                std::string("state not managed: ") + std::string(detail::type_name<T>()));
        return *value;
    }

    // The window with that label, or with that identity (as a call names its caller); nothing once it is
    // gone.
    std::optional<Window> window(std::string_view label) const;
    std::optional<Window> window(WindowId id) const;
    // Builds a window; from another thread it blocks until the user-interface thread has built it, which a
    // task must not do (a programming error there): a task awaits async_create_window().
    std::expected<Window, std::string> create_window(WindowOptions) const;
    boost::asio::awaitable<std::expected<Window, std::string>> async_create_window(WindowOptions) const;

    // Runs work on the user-interface thread and resumes the awaiting task on the runtime with its result
    // once it has run; the task holds no thread meanwhile. On the user-interface thread itself the work runs
    // at once. LoopEnded when the loop has ended or drops the work unrun. Window operations inside the work
    // run at once and report their own outcome.
    template <class Work> boost::asio::awaitable<OnUi<std::invoke_result_t<Work&>>> on_ui(Work work) const
    {
        using Result = std::invoke_result_t<Work&>;
        App self = *this;
        if constexpr (std::is_void_v<Result>) {
            if (!co_await self.hop_to_ui([&work] { work(); }))
                co_return std::unexpected(LoopEnded {});
            co_return OnUi<void> {};
        } else {
            std::optional<Result> result;
            if (!co_await self.hop_to_ui([&] { result.emplace(work()); }))
                co_return std::unexpected(LoopEnded {});
            co_return std::move(*result);
        }
    }

    // Thread-safe; false once the loop has ended.
    bool post(std::function<void()>) const;
    bool on_ui_thread() const;

    void spawn(boost::asio::awaitable<void>) const;
    // An exit request judged by the run callback; false when it could not be handed to the event loop.
    bool request_exit(std::optional<int> code = {}) const;
    // Blocks until the menu is in place; not for tasks (a programming error there), which await
    // async_set_menu().
    void set_menu(std::vector<Menu>) const;
    boost::asio::awaitable<OnUi<void>> async_set_menu(std::vector<Menu>) const;

    // Sends an event to every listener, or to the listeners of the windows with that label. Thread-safe;
    // false when it could not be handed to the event loop.
    bool emit(std::string event, nlohmann::ordered_json payload) const;
    bool emit_to(std::string label, std::string event, nlohmann::ordered_json payload) const;

    // Native resources the page holds by id; the page releases them with plugin:resources|close.
    std::uint32_t add_resource(std::shared_ptr<void>) const;
    std::shared_ptr<void> resource(std::uint32_t rid) const;

    const Context& context() const;

private:
    friend struct detail::Internals;
    void* find_state(std::type_index) const;
    // false when the work never ran.
    boost::asio::awaitable<bool> hop_to_ui(std::function<void()>) const;
    std::shared_ptr<Core> core_;
};

// The process plugin: "restart" asks to exit with RESTART_EXIT_CODE, "exit" with the given code.
Plugin process_plugin();
// Starts the program again with its own arguments, as a new process.
bool relaunch_self();

using RunCallback = std::function<void(const App&, RunEvent&)>;
using SetupStep = std::function<std::expected<void, std::string>(const App&)>;
using MenuListener = std::function<void(const App&, const std::string& item_id)>;

class Application {
public:
    Application(std::shared_ptr<Core>);
    ~Application();
    Application(Application&&) noexcept;
    Application& operator=(Application&&) noexcept;

    App handle() const { return App(core_); }
    // Runs the event loop until an exit request goes through; returns the exit code.
    int run(RunCallback);

private:
    std::shared_ptr<Core> core_;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;

    // Constructs the state in place; a second state of the same type is a programming error. Each part of the
    // program keeps its own state under a type of its own.
    template <class T, class... Args> Builder& manage(Args&&... args)
    {
        auto value = std::make_shared<T>(std::forward<Args>(args)...);
        add_state(typeid(T), detail::type_name<T>(), std::shared_ptr<void>(value, value.get()));
        return *this;
    }
    Builder& plugin(Plugin);
    // Each call adds a handler of the page's own commands. They are asked in the order given; the first that
    // returns true has taken the call, and when none does the shell answers that the command was not found.
    Builder& invoke_handler(CommandHandler);
    // Each call adds a setup step, run once the configured windows exist, in the order given. The first step
    // that fails ends start-up with its error; the steps after it do not run.
    Builder& setup(SetupStep);
    Builder& on_menu_event(MenuListener);

    std::expected<Application, std::string> build(Context, std::unique_ptr<Backend>);

    struct Parts;

private:
    friend struct detail::Internals;
    void add_state(std::type_index, std::string_view name, std::shared_ptr<void>);
    std::unique_ptr<Parts> parts_;
};

} // namespace moldura
