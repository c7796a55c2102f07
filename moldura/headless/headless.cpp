/*
 * An in-memory window backend for tests that runs its own task queue as the UI loop and keeps each
 * window as a plain record. Any thread queues work with post; run drains the queue on its own
 * thread until quit, and bumps an event counter after every task. The Backend methods change the
 * records and report to the host. The test-side methods hand their work to the loop through sync.
 * fail_next arms one-shot failures that the matching Backend call consumes.
 */
#include <moldura/headless.hpp>
#include <moldura/local_origin.hpp>

#include "deadlines.hpp"

#include <memory>

namespace moldura {

HeadlessBackend::~HeadlessBackend() = default;

void HeadlessBackend::run(BackendHost& host, const BackendSettings& settings)
{
    {
        std::lock_guard lock(mutex_);
        host_ = &host;
        settings_ = settings;
        ui_thread_ = std::this_thread::get_id();
        // A quit asked before the loop started still counts.
        running_ = true;
        // Pushed to the front so loop_ready runs before any task that was posted before run was
        // called.
        queue_.push_front([this] { host_->loop_ready(); });
    }
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            // quit_ is checked before the queue, so a quit leaves pending tasks unrun even if some
            // are queued.
            changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (quit_)
                break;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run outside mutex_ so the task can call post, queued or is_ui_thread, which all take the
        // same lock.
        next();
        // One event per finished task; wait_until counts these to know the loop made progress.
        notify();
    }
    // Whatever is still queued never runs; dropping it wakes anyone who waits for it.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        // From here on post refuses work, and waiters that check ended_ give up.
        ended_ = true;
        dropped.swap(queue_);
    }
    // The tasks are destroyed after the lock is released, so code run by their destructors does
    // not meet a held mutex_.
    dropped.clear();
    // Wakes wait_until and wait_for_exit so they can see ended_.
    notify();
}

void HeadlessBackend::quit()
{
    std::lock_guard lock(mutex_);
    // quit_ is never reset, so post refuses all later work and run stops at its next check.
    quit_ = true;
    changed_.notify_all();
}

bool HeadlessBackend::post(std::function<void()> fn)
{
    std::lock_guard lock(mutex_);
    if (ended_ || quit_)
        return false;
    queue_.push_back(std::move(fn));
    changed_.notify_all();
    return true;
}

bool HeadlessBackend::is_ui_thread() const
{
    std::lock_guard lock(mutex_);
    // False before run starts and after it ends, even on the thread that ran the loop.
    return running_ && std::this_thread::get_id() == ui_thread_;
}

std::size_t HeadlessBackend::queued() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void HeadlessBackend::notify()
{
    std::lock_guard lock(mutex_);
    // events_ only grows; wait_until compares it with a snapshot it took earlier.
    ++events_;
    changed_.notify_all();
}

HeadlessBackend::Live* HeadlessBackend::find(WindowId id)
{
    auto found = windows_.find(id);
    return found == windows_.end() ? nullptr : &found->second;
}

HeadlessBackend::Live* HeadlessBackend::find(std::string_view label)
{
    // Linear scan; when two windows share a label, the first one the iteration reaches wins.
    for (auto& [id, live] : windows_) {
        if (live.record.options.label == label)
            return &live;
    }
    return nullptr;
}

bool HeadlessBackend::take_failure(const std::string& operation, const std::string& label)
{
    // Only the one matching entry is erased, so each armed failure makes exactly one call fail.
    auto found = failures_.find({ operation, label });
    if (found == failures_.end())
        return false;
    failures_.erase(found);
    return true;
}

// ---- Backend ----

std::expected<WindowId, std::string> HeadlessBackend::create_window_impl(const WindowOptions& options)
{
    // Checked before an id is taken, so a refused create uses up no id and logs nothing.
    if (take_failure("create", options.label))
        return std::unexpected(std::string("the window system refused the window"));
    auto id = next_id_++;
    Live live;
    live.record.id = id;
    live.record.options = options;
    live.record.visible = options.visible;
    // A window is focused only if it starts visible and asks for focus.
    live.record.focused = options.visible && options.focus;
    live.record.operations.push_back("create");
    windows_.emplace(id, std::move(live));
    // If the navigation callback vetoes the first URL, the create still succeeds and the window
    // keeps its empty url.
    if (!options.url.empty())
        navigate_live(windows_.at(id), options.url, false);
    return id;
}

bool HeadlessBackend::show(WindowId id)
{
    auto* live = find(id);
    if (!live)
        return false;
    // Logged before the failure check, so the log also holds attempts that failed.
    live->record.operations.push_back("show");
    if (take_failure("show", live->record.options.label))
        return false;
    live->record.visible = true;
    return true;
}

bool HeadlessBackend::hide(WindowId id)
{
    auto* live = find(id);
    if (!live)
        return false;
    live->record.operations.push_back("hide");
    if (take_failure("hide", live->record.options.label))
        return false;
    live->record.visible = false;
    live->record.focused = false;
    return true;
}

bool HeadlessBackend::unminimize(WindowId id)
{
    auto* live = find(id);
    if (!live)
        return false;
    live->record.operations.push_back("unminimize");
    if (take_failure("unminimize", live->record.options.label))
        return false;
    live->record.minimized = false;
    return true;
}

bool HeadlessBackend::focus(WindowId id)
{
    auto* live = find(id);
    if (!live)
        return false;
    live->record.operations.push_back("focus");
    if (take_failure("focus", live->record.options.label))
        return false;
    // Focus is exclusive: every other window loses it.
    for (auto& [other, window] : windows_)
        window.record.focused = false;
    live->record.focused = true;
    return true;
}

bool HeadlessBackend::destroy(WindowId id)
{
    auto* live = find(id);
    if (!live)
        return false;
    if (take_failure("destroy", live->record.options.label))
        return false;
    // The label is saved before erase, because erase invalidates live.
    destroyed_.push_back(live->record.options.label);
    windows_.erase(id);
    // The host hears of the destruction at once, on the calling thread, not through the queue.
    host_->window_destroyed(id);
    return true;
}

void HeadlessBackend::set_menu(const std::vector<Menu>& menus)
{
    menus_ = menus;
}

std::optional<std::string> HeadlessBackend::current_url(WindowId id)
{
    auto* live = find(id);
    if (!live)
        return std::nullopt;
    return live->record.url;
}

bool HeadlessBackend::load_url_impl(WindowId id, const std::string& url)
{
    auto* live = find(id);
    if (!live)
        return false;
    live->record.operations.push_back("load " + url);
    if (take_failure("load", live->record.options.label))
        return false;
    navigate_live(*live, url, false);
    return true;
}

bool HeadlessBackend::evaluate_script(WindowId id, const std::string& script)
{
    auto* live = find(id);
    if (!live)
        return false;
    live->record.operations.push_back("eval");
    if (take_failure("eval", live->record.options.label))
        return false;
    live->record.evaluated.push_back(script);
    // Posted, so the hook runs as a later loop task after this call returns.
    if (evaluate_hook_) {
        // The page runs the script after the hand-over, as an engine would.
        auto label = live->record.options.label;
        post([this, label, script] {
            // Checked again because on_evaluate may have cleared the hook before the task ran.
            if (evaluate_hook_)
                evaluate_hook_(label, script);
        });
    }
    return true;
}

bool HeadlessBackend::set_cookie_impl(WindowId id, const Cookie& cookie)
{
    auto* live = find(id);
    if (!live)
        return false;
    live->record.operations.push_back("cookie " + cookie.name);
    if (take_failure("cookie", live->record.options.label))
        return false;
    // A cookie with the same name, domain and path is replaced; a cookie that differs in any of
    // the three is added beside it.
    std::erase_if(live->record.cookies, [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    live->record.cookies.push_back(cookie);
    return true;
}

// The third parameter is ignored, so navigations from load_url and from page_navigates act the
// same.
bool HeadlessBackend::navigate_live(Live& live, const std::string& url, bool)
{
    auto address = page_address(url);
    const auto& callbacks = live.record.options.callbacks;
    // A veto leaves url and the page counter unchanged and makes the caller return false.
    if (callbacks.navigation && !callbacks.navigation(address))
        return false;
    live.record.url = address;
    // The page counter goes with each PageMessage, so a reply can be tied to the page that sent
    // it.
    ++live.page;
    if (callbacks.page_load) {
        auto id = live.record.id;
        post([this, id, address] {
            auto* now = find(id);
            // Skipped if the window is gone or has moved to another address since. After two quick
            // loads to different URLs, only the second load fires its events.
            if (!now || now->record.url != address || !now->record.options.callbacks.page_load)
                return;
            now->record.options.callbacks.page_load(PageLoad::Started, address);
            now->record.options.callbacks.page_load(PageLoad::Finished, address);
        });
    }
    return true;
}

// ---- the test's side ----

bool HeadlessBackend::sync(std::function<void()> fn)
{
    return run_on_ui_and_wait(*this, std::move(fn));
}

bool HeadlessBackend::wait_until(std::function<bool()> predicate, std::chrono::milliseconds limit)
{
    // Both steps still fire, Started then Finished, because the load is never real.
    auto deadline = std::chrono::steady_clock::now() + testing::scaled(limit);
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lock(mutex_);
            seen = events_;
        }
        bool holds = false;
        // The predicate is evaluated on the loop thread, so it can read window state without a
        // lock.
        if (!sync([&] { holds = predicate(); }))
            return false;
        if (holds)
            return true;
        std::unique_lock lock(mutex_);
        // The sync itself counts as an event; wait for one more than that.
        if (!changed_.wait_until(lock, deadline, [&] { return events_ > seen + 1 || ended_; }))
            return false;
        // ended_ also wakes the wait, so the loop ending turns into false, not a timeout.
        if (ended_)
            return false;
    }
}

bool HeadlessBackend::wait_for_exit(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // True once run has left its loop; false if the scaled limit passes first.
    return changed_.wait_for(lock, testing::scaled(limit), [this] { return ended_; });
}

std::optional<HeadlessBackend::WindowRecord> HeadlessBackend::window(std::string_view label)
{
    std::optional<WindowRecord> record;
    // The record is copied on the loop thread; an unknown label gives nullopt.
    sync([&] {
        if (auto* live = find(label))
            record = live->record;
    });
    return record;
}

std::vector<HeadlessBackend::WindowRecord> HeadlessBackend::windows()
{
    std::vector<WindowRecord> records;
    sync([&] {
        for (auto& [id, live] : windows_)
            records.push_back(live.record);
    });
    return records;
}

std::vector<std::string> HeadlessBackend::destroyed()
{
    std::vector<std::string> labels;
    sync([&] { labels = destroyed_; });
    return labels;
}

std::vector<Menu> HeadlessBackend::menus()
{
    std::vector<Menu> menus;
    sync([&] { menus = menus_; });
    return menus;
}

BackendSettings HeadlessBackend::settings()
{
    BackendSettings settings;
    sync([&] { settings = settings_; });
    return settings;
}

void HeadlessBackend::user_closes(std::string_view label)
{
    // Only the host's close request is sent; the window stays until the host calls destroy.
    sync([&] {
        if (auto* live = find(label))
            host_->close_requested(live->record.id);
    });
}

void HeadlessBackend::signal_arrives(int signal_number)
{
    sync([&] { host_->ended_by_signal(signal_number); });
}

void HeadlessBackend::user_minimizes(std::string_view label)
{
    sync([&] {
        if (auto* live = find(label)) {
            live->record.minimized = true;
            live->record.focused = false;
        }
    });
}

void HeadlessBackend::user_chooses(std::string item_id)
{
    sync([&] { host_->menu_chosen(item_id); });
}

bool HeadlessBackend::page_navigates(std::string_view label, std::string url)
{
    bool allowed = false;
    sync([&] {
        if (auto* live = find(label))
            allowed = navigate_live(*live, url, true);
    });
    return allowed;
}

std::optional<NewWindowAnswer> HeadlessBackend::page_opens_window(std::string_view label, std::string url)
{
    std::optional<NewWindowAnswer> answer;
    sync([&] {
        auto* live = find(label);
        if (!live)
            return;
        const auto& callback = live->record.options.callbacks.new_window;
        // With no new_window callback the page is allowed to open the window.
        answer = callback ? callback(url) : NewWindowAnswer::Allow;
    });
    return answer;
}

bool HeadlessBackend::page_downloads(std::string_view label, std::string url, std::string destination)
{
    bool started = false;
    sync([&] {
        auto* live = find(label);
        if (!live)
            return;
        const auto callback = live->record.options.callbacks.download;
        DownloadNotice requested { DownloadNotice::Kind::Requested, url, destination, false };
        // With no callback the download counts as started and no notices are sent. Otherwise the
        // callback must accept Requested before it is given Finished with the done flag set.
        started = !callback || callback(requested);
        if (started && callback)
            callback(DownloadNotice { DownloadNotice::Kind::Finished, url, destination, true });
    });
    return started;
}

bool HeadlessBackend::page_asks_permission(std::string_view label, std::string kind)
{
    bool granted = false;
    sync([&] {
        auto* live = find(label);
        if (!live)
            return;
        const auto& callback = live->record.options.callbacks.permission_request;
        // With no callback the permission is denied.
        granted = callback && callback(kind);
    });
    return granted;
}

std::future<std::string> HeadlessBackend::page_sends(std::string_view label, std::string body)
{
    auto reply = std::make_shared<std::promise<std::string>>();
    auto future = reply->get_future();
    sync([&] {
        auto* live = find(label);
        // For an unknown label the promise is never set, and once reply is released the future
        // reports a broken promise.
        if (!live)
            return;
        auto answered = std::make_shared<std::atomic<bool>>(false);
        host_->page_message(PageMessage { live->record.id, body,
            [reply, answered](std::string json) {
                // Only the first reply sets the value; later replies are ignored instead of making
                // set_value throw.
                if (!answered->exchange(true))
                    reply->set_value(std::move(json));
            },
            live->page });
    });
    return future;
}

void HeadlessBackend::page_reports_address(std::string_view label, std::string url)
{
    sync([&] {
        if (auto* live = find(label))
            live->record.url = std::move(url);
    });
}

void HeadlessBackend::on_evaluate(std::function<void(const std::string&, const std::string&)> hook)
{
    // Set on the loop thread, where the tasks that evaluate_script posts read it.
    sync([&] { evaluate_hook_ = std::move(hook); });
}

AssetResponse HeadlessBackend::request_asset(std::string_view path)
{
    AssetResponse response;
    sync([&] { response = host_->asset_request(path); });
    return response;
}

void HeadlessBackend::fail_next(std::string operation, std::string label)
{
    // Armed on the loop thread, so the Backend method that runs next sees it.
    sync([&] { failures_.emplace(std::move(operation), std::move(label)); });
}

} // namespace moldura
