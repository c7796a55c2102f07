/*
 * Lets the program's handles work through one shared Core, which keeps the window list under
 * windows_mutex, moves work to the user-interface thread and turns the backend's events into
 * listener and run-callback calls. Work reaches that thread in one of three ways: Core::post (fire
 * and forget), run_and_wait (blocks the caller) or run_on_ui (a task awaits it). Window and App
 * are cheap handles holding a shared pointer to the Core. Builder gathers states, plugins,
 * handlers, setup steps and menu listeners, and build moves them into a new Core. Application::run
 * then drives the backend loop until it quits, and the destructor takes the Core apart in a fixed
 * order.
 */
#include <moldura/app.hpp>
#include <moldura/assets.hpp>
#include <moldura/expected.hpp>
#include <moldura/runtime.hpp>

#include "core.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <map>

namespace moldura {

namespace detail {
// Ends the process for misuse the program cannot go on from, such as a duplicate state or a
// blocking call on a runtime worker.
void programming_error(std::string_view what)
{
    std::fprintf(stderr, "moldura: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}
} // namespace detail

// ---- Responder ----

struct Responder::Shared {
    // Shared by every copy of one Responder, so only the first resolve or reject among all copies
    // and threads reaches send.
    std::atomic<bool> answered = false;
    std::function<void(bool, nlohmann::ordered_json)> send;
};

Responder::Responder(std::function<void(bool ok, nlohmann::ordered_json value)> send)
    : shared_(std::make_shared<Shared>())
{
    shared_->send = std::move(send);
}

void Responder::resolve(nlohmann::ordered_json value) const
{
    // exchange returns the old value: the first caller sees false and sends, and every later call
    // sees true and does nothing. A responder without shared state does nothing.
    if (shared_ && !shared_->answered.exchange(true))
        shared_->send(true, std::move(value));
}

void Responder::reject(nlohmann::ordered_json value) const
{
    if (shared_ && !shared_->answered.exchange(true))
        shared_->send(false, std::move(value));
}

bool Responder::answered() const
{
    return shared_ && shared_->answered.load();
}

// ---- Core ----

bool Core::post(std::function<void()> fn)
{
    // After the loop has ended, work is refused here rather than handed to the backend; false
    // tells the caller it will not run.
    if (loop_ended.load())
        return false;
    return backend->post(std::move(fn));
}

bool Core::on_ui_thread() const
{
    return backend->is_ui_thread();
}

bool Core::run_and_wait(std::string_view what, std::function<void()> fn)
{
    // A worker parked here is a worker no other task can have: a few such waits stall the whole runtime.
    if (runtime.on_worker_thread())
        detail::programming_error(
            std::string(what) + " blocks a runtime thread; a task awaits its async form");
    // Also refused after the loop has ended, without running fn.
    if (loop_ended.load())
        return false;
    return run_on_ui_and_wait(*backend, std::move(fn));
}

namespace {

// Work posted to the user-interface thread on behalf of a waiting task. The task resumes once the work has
// run, or, told that it never ran, once the loop has dropped it: the last copy of the posted function goes
// with it.
class UiHop {
public:
    using Resume = std::move_only_function<void(bool ran)>;

    UiHop(std::function<void()> work, Resume resume)
        : work_(std::move(work))
        , resume_(std::move(resume))
    {
    }
    UiHop(const UiHop&) = delete;
    UiHop& operator=(const UiHop&) = delete;
    // resume_ is still set only if run never happened. That is the case when the posted function
    // is dropped unrun, and the waiting task is then told false rather than left suspended.
    ~UiHop()
    {
        if (resume_)
            resume_(false);
    }

    void run()
    {
        work_();
        // exchange empties resume_ before the call, so the destructor cannot resume the task a
        // second time. The work runs first, so the task sees its effects.
        std::exchange(resume_, nullptr)(true);
    }

private:
    std::function<void()> work_;
    Resume resume_;
};

} // namespace

boost::asio::awaitable<bool> Core::run_on_ui(std::function<void()> fn)
{
    // Already on the user-interface thread, the work runs at once with no post and no hop.
    if (on_ui_thread()) {
        fn();
        co_return true;
    }
    auto initiate = [this](auto handler, std::function<void()> work) {
        // The task resumes on its own executor, never on the user-interface thread.
        auto executor = boost::asio::get_associated_executor(handler, runtime.executor());
        UiHop::Resume resume = [executor, handler = std::move(handler)](bool ran) mutable {
            boost::asio::post(
                executor, [handler = std::move(handler), ran]() mutable { std::move(handler)(ran); });
        };
        // Kept in a shared pointer because the posted std::function needs a copyable callable and
        // UiHop is not copyable. When the last copy of the posted lambda goes, the hop goes too.
        auto hop = std::make_shared<UiHop>(std::move(work), std::move(resume));
        // If Core::post refuses because the loop has ended, the lambda is destroyed on return, the
        // hop with it, and the task resumes with false.
        post([hop] { hop->run(); });
    };
    // The completion signature void(bool) carries ran, so the awaited result is true only if the
    // work actually ran.
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
        initiate, boost::asio::use_awaitable, std::move(fn));
}

std::optional<WindowId> Core::window_id(std::string_view label) const
{
    std::lock_guard lock(windows_mutex);
    // Linear scan under the lock. A nonempty label is unique, but an empty label matches the first
    // unlabelled window.
    for (const auto& entry : windows) {
        if (entry.label == label)
            return entry.id;
    }
    return std::nullopt;
}

std::optional<std::string> Core::window_label(WindowId id) const
{
    std::lock_guard lock(windows_mutex);
    for (const auto& entry : windows) {
        if (entry.id == id)
            return entry.label;
    }
    return std::nullopt;
}

// A label names one live window; the backend checks the rest of the options.
std::expected<WindowId, std::string> Core::create_window_on_ui(const WindowOptions& options)
{
    // Empty labels are not checked, so any number of unlabelled windows may exist side by side.
    if (!options.label.empty() && window_id(options.label))
        return std::unexpected("a window labelled " + options.label + " exists already");
    auto id = backend->create_window(options);
    if (!id)
        return id;
    std::lock_guard lock(windows_mutex);
    // The entry is recorded only after the backend has made the window, so a failed creation
    // leaves no trace in the list.
    windows.push_back({ *id, options.label, {} });
    return id;
}

void Core::deliver_window_event(WindowId id, WindowEvent& event)
{
    // Listeners are copied under the lock and called after it is released. A listener may
    // therefore add listeners or look windows up, both of which take windows_mutex.
    std::vector<WindowEventListener> listeners;
    {
        std::lock_guard lock(windows_mutex);
        for (const auto& entry : windows) {
            if (entry.id == id)
                listeners = entry.listeners;
        }
    }
    for (auto& listener : listeners)
        listener(event);
    // The run callback sees the same event object after every listener, so a close one of them
    // prevented is visible to it.
    auto run_event = RunEvent::window_event(&event);
    if (run_callback)
        run_callback(App(self.lock()), run_event);
}

void Core::judge_exit_request(std::optional<int> code)
{
    auto event = RunEvent::exit_requested(code);
    if (run_callback)
        run_callback(App(self.lock()), event);
    // The run callback may prevent the exit. Otherwise a missing code exits with 0.
    if (event.exit_prevented())
        return;
    exit_code = code.value_or(0);
    backend->quit();
}

// Whoever sends the signal (a session ending, a terminal, a service manager) waits for no answer and kills
// the process if it stays: an exit request with a code, which the exit rules let through, so that the loop
// ends in order and the windows and the backend's files go.
void Core::ended_by_signal(int signal_number)
{
    // Signal 15, for instance, gives exit code 143.
    judge_exit_request(128 + signal_number);
}

bool Core::request_exit(std::optional<int> code)
{
    if (on_ui_thread()) {
        judge_exit_request(code);
        return true;
    }
    // A weak pointer, so work still waiting in the queue does not keep the core alive. The result
    // is whether the post was accepted.
    return post([weak = self, code] {
        if (auto core = weak.lock())
            core->judge_exit_request(code);
    });
}

void Core::fatal(std::string_view line)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    // run returns this code once the loop has quit.
    exit_code = FATAL_EXIT_CODE;
    backend->quit();
}

void Core::loop_ready()
{
    // Set first, so run can tell a loop that came up from one that never did.
    loop_came_up = true;
    auto app = App(self.lock());
    auto ready = RunEvent::ready();
    if (run_callback)
        run_callback(app, ready);

    // Only configured windows with create set are made. The first window that fails ends the
    // program with the fatal code, and no plugin setup or setup step then runs.
    for (const auto& options : context.config.windows) {
        if (!options.create)
            continue;
        if (auto created = create_window_on_ui(options); !created)
            return fatal("failed to create window " + options.label + ": " + created.error());
    }
    // Plugins are set up before the builder's setup steps, each in the order it was added.
    for (const auto& plugin : plugins) {
        if (plugin.setup)
            plugin.setup(app);
    }
    for (const auto& step : setup_steps) {
        if (auto done = step(app); !done)
            return fatal(done.error());
    }
}

bool Core::close_requested(WindowId id)
{
    auto label = window_label(id);
    // An unknown id is answered with false and nothing else happens.
    if (!label)
        return false;
    WindowEvent event(WindowEvent::Kind::CloseRequested, *label);
    deliver_window_event(id, event);
    // close_prevented is set by a listener or by the run callback during delivery.
    if (!event.close_prevented())
        backend->destroy(id);
    // The backend never closes a window by itself: a close that goes through is a destroy.
    return false;
}

void Core::window_destroyed(WindowId id)
{
    auto label = window_label(id);
    if (!label)
        return;
    WindowEvent event(WindowEvent::Kind::Destroyed, *label);
    // Listeners see Destroyed while the entry still exists, so lookups by id still work inside
    // them.
    deliver_window_event(id, event);
    bool last = false;
    {
        std::lock_guard lock(windows_mutex);
        std::erase_if(windows, [id](const WindowEntry& e) { return e.id == id; });
        last = windows.empty();
    }
    forget_window(id);
    // Losing the last window is an exit request without a code, which the run callback may still
    // prevent.
    if (last)
        judge_exit_request(std::nullopt);
}

void Core::menu_chosen(const std::string& item_id)
{
    auto app = App(self.lock());
    // Each listener gets the same item id, in the order the listeners were added.
    for (auto& listener : menu_listeners)
        listener(app, item_id);
}

AssetResponse Core::asset_request(std::string_view path)
{
    return serve_asset(context.assets, context.config.content_security_policy, path);
}

// ---- Window ----

Window::Window(std::shared_ptr<Core> core, WindowId id, std::string label)
    : core_(std::move(core))
    , id_(id)
    , label_(std::move(label))
{
}

bool Window::run_on_ui(std::function<bool(Backend&)> operation) const
{
    // On the user-interface thread the operation's own answer is returned. From any other thread
    // only whether the post was accepted is returned, and the operation's answer is dropped. The
    // captured core keeps the backend alive until the posted work runs.
    if (core_->on_ui_thread())
        return operation(*core_->backend);
    return core_->post([core = core_, operation = std::move(operation)] { operation(*core->backend); });
}

bool Window::show() const
{
    return run_on_ui([id = id_](Backend& b) { return b.show(id); });
}

bool Window::hide() const
{
    return run_on_ui([id = id_](Backend& b) { return b.hide(id); });
}

bool Window::unminimize() const
{
    return run_on_ui([id = id_](Backend& b) { return b.unminimize(id); });
}

bool Window::focus() const
{
    return run_on_ui([id = id_](Backend& b) { return b.focus(id); });
}

bool Window::destroy() const
{
    return run_on_ui([id = id_](Backend& b) { return b.destroy(id); });
}

void Window::on_window_event(WindowEventListener listener) const
{
    std::lock_guard lock(core_->windows_mutex);
    // A listener for a window no longer in the list is dropped without a word.
    for (auto& entry : core_->windows) {
        if (entry.id == id_)
            entry.listeners.push_back(std::move(listener));
    }
}

std::optional<std::string> Window::url() const
{
    std::optional<std::string> address;
    // Blocks the caller until the backend has answered. It yields nullopt if the loop has ended,
    // and aborts on a runtime worker.
    if (!core_->run_and_wait("Window::url", [&] { address = core_->backend->current_url(id_); }))
        return std::nullopt;
    return address;
}

boost::asio::awaitable<std::optional<std::string>> Window::async_url() const
{
    // Copied into the coroutine frame because the Window handle may be gone while the task is
    // suspended. address, captured by reference, lives in the frame too.
    auto core = core_;
    auto id = id_;
    std::optional<std::string> address;
    if (!co_await core->run_on_ui([&] { address = core->backend->current_url(id); }))
        co_return std::nullopt;
    co_return address;
}

bool Window::navigate(std::string url) const
{
    return run_on_ui([id = id_, url = std::move(url)](Backend& b) { return b.load_url(id, url); });
}

bool Window::eval(std::string script) const
{
    return run_on_ui(
        [id = id_, script = std::move(script)](Backend& b) { return b.evaluate_script(id, script); });
}

bool Window::set_cookie(Cookie cookie) const
{
    return run_on_ui([id = id_, cookie = std::move(cookie)](Backend& b) { return b.set_cookie(id, cookie); });
}

// ---- App ----

void* App::find_state(std::type_index type) const
{
    auto found = core_->states.find(type);
    // nullptr when no state of that type was added to the builder.
    return found == core_->states.end() ? nullptr : found->second.get();
}

std::optional<Window> App::window(std::string_view label) const
{
    auto id = core_->window_id(label);
    if (!id)
        return std::nullopt;
    // The window existed at lookup time; the handle may outlive it.
    return Window(core_, *id, std::string(label));
}

namespace {
constexpr std::string_view LOOP_ENDED = "the event loop has ended";
} // namespace

std::optional<Window> App::window(WindowId id) const
{
    auto label = core_->window_label(id);
    if (!label)
        return std::nullopt;
    return Window(core_, id, std::move(*label));
}

std::expected<Window, std::string> App::create_window(WindowOptions options) const
{
    // Starts as the loop-ended error, so it holds an error unless the work actually ran.
    std::expected<WindowId, std::string> created = std::unexpected(std::string(LOOP_ENDED));
    if (!core_->run_and_wait("App::create_window", [&] { created = core_->create_window_on_ui(options); }))
        return std::unexpected(std::string(LOOP_ENDED));
    if (!created)
        return failure_of(created);
    // Carries the label from the options, which may be empty.
    return Window(core_, *created, options.label);
}

boost::asio::awaitable<std::expected<Window, std::string>> App::async_create_window(
    WindowOptions options) const
{
    auto core = core_;
    std::expected<WindowId, std::string> created = std::unexpected(std::string(LOOP_ENDED));
    if (!co_await core->run_on_ui([&] { created = core->create_window_on_ui(options); }))
        co_return std::unexpected(std::string(LOOP_ENDED));
    if (!created)
        co_return failure_of(created);
    co_return Window(core, *created, options.label);
}

boost::asio::awaitable<bool> App::hop_to_ui(std::function<void()> work) const
{
    // The coroutine holds its own copy of the core, so it may outlive the App handle.
    auto core = core_;
    co_return co_await core->run_on_ui(std::move(work));
}

bool App::post(std::function<void()> fn) const
{
    return core_->post(std::move(fn));
}

bool App::on_ui_thread() const
{
    return core_->on_ui_thread();
}

void App::spawn(boost::asio::awaitable<void> task) const
{
    core_->runtime.spawn(std::move(task));
}

bool App::request_exit(std::optional<int> code) const
{
    return core_->request_exit(code);
}

void App::set_menu(std::vector<Menu> menus) const
{
    // The answer of run_and_wait is not returned, so menus the loop never got are not reported
    // here. The async form reports them as LoopEnded.
    core_->run_and_wait("App::set_menu", [&] { core_->backend->set_menu(menus); });
}

boost::asio::awaitable<OnUi<void>> App::async_set_menu(std::vector<Menu> menus) const
{
    auto core = core_;
    if (!co_await core->run_on_ui([&] { core->backend->set_menu(menus); }))
        co_return std::unexpected(LoopEnded {});
    co_return OnUi<void> {};
}

const Context& App::context() const
{
    return core_->context;
}

// ---- Application ----

Application::Application(std::shared_ptr<Core> core)
    : core_(std::move(core))
{
}

Application::~Application()
{
    // A moved-from Application has no core and nothing to take apart.
    if (!core_)
        return;
    // A task that still waits holds a handle to the core, which owns the task: stop the workers, let the
    // states go while the runtime can still take what they hand back to it, then destroy the waiting tasks.
    core_->runtime.stop();
    core_->states.clear();
    // The plugins' own work and states too (the updater's HTTPS client, whose thread may still hand a read's
    // answer to the runtime as it stops, and whose waiting tasks hold the core).
    for (auto& plugin : core_->plugins) {
        if (plugin.stop)
            plugin.stop();
    }
    // Moves the plugins into a temporary that is destroyed at the end of this statement, so they
    // go before the runtime is released.
    std::exchange(core_->plugins, {});
    core_->runtime.release();
    // A window's listener may hold handles to the core that holds it: the listeners go with the application.
    std::lock_guard lock(core_->windows_mutex);
    // Cleared under the lock, since other threads reach the list through windows_mutex.
    for (auto& entry : core_->windows)
        entry.listeners.clear();
}

Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;

int Application::run(RunCallback callback)
{
    core_->run_callback = std::move(callback);
    BackendSettings settings;
    settings.profile_name = core_->context.config.identifier;
    settings.application_id = core_->context.config.identifier;
    settings.application_name = core_->context.config.product_name;
    settings.default_window_icon = core_->context.default_window_icon;
    settings.window_icons = core_->context.window_icon_sizes;
    // Blocks until the backend's loop quits.
    core_->backend->run(*core_, settings);
    core_->loop_ended = true;
    // A backend that returned without calling loop_ready reports the fatal code.
    if (!core_->loop_came_up)
        core_->exit_code = FATAL_EXIT_CODE;
    // The exit event comes after loop_ended is set, so a post from the run callback here returns
    // false.
    auto exit = RunEvent::exit(core_->exit_code);
    if (core_->run_callback)
        core_->run_callback(handle(), exit);
    core_->runtime.stop();
    return core_->exit_code;
}

// ---- Builder ----

Builder::Builder()
    : parts_(std::make_unique<Parts>())
{
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

void Builder::add_state(std::type_index type, std::string_view name, std::shared_ptr<void> value)
{
    // A second state of the same type aborts; name serves only the message.
    if (!parts_->states.emplace(type, std::move(value)).second)
        detail::programming_error(std::string("state already managed: ") + std::string(name));
}

Builder& Builder::plugin(Plugin plugin)
{
    parts_->plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler)
{
    parts_->invoke_handlers.push_back(std::move(handler));
    return *this;
}

Builder& Builder::setup(SetupStep step)
{
    parts_->setup_steps.push_back(std::move(step));
    return *this;
}

Builder& Builder::on_menu_event(MenuListener listener)
{
    parts_->menu_listeners.push_back(std::move(listener));
    return *this;
}

std::expected<Application, std::string> Builder::build(Context context, std::unique_ptr<Backend> backend)
{
    if (!backend)
        return std::unexpected(std::string("no window system backend"));
    // A context counts as configured if it has at least one window or a product name.
    if (context.config.windows.empty() && context.config.product_name.empty())
        return std::unexpected(std::string("the application context holds no configuration"));
    auto core = std::make_shared<Core>();
    // The Core keeps a weak pointer to itself, so it can hand out App handles from inside its own
    // event methods.
    core->self = core;
    core->context = std::move(context);
    core->backend = std::move(backend);
    core->states = std::move(parts_->states);
    core->plugins = std::move(parts_->plugins);
    core->invoke_handlers = std::move(parts_->invoke_handlers);
    core->setup_steps = std::move(parts_->setup_steps);
    core->menu_listeners = std::move(parts_->menu_listeners);
    core->extra_access_checks = std::move(parts_->extra_access_checks);
    return Application(std::move(core));
}

} // namespace moldura
