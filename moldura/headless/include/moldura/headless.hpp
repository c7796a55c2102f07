#pragma once

// The in-memory backend: the same program logic with no display. It records every window and web-view
// operation and lets a test play the page, the user and the window system. Test-side calls run on the
// user-interface thread: called from another thread, they are posted and awaited.

#include <moldura/backend.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace moldura {

class HeadlessBackend final : public Backend {
public:
    struct WindowRecord {
        WindowId id = 0;
        WindowOptions options;
        std::string url;
        bool visible = false;
        bool minimized = false;
        bool focused = false;
        // In order: "create", "show", "hide", "unminimize", "focus", "load <url>", "eval", "cookie <name>".
        std::vector<std::string> operations;
        std::vector<std::string> evaluated;
        std::vector<Cookie> cookies;
    };

    HeadlessBackend() = default;
    ~HeadlessBackend() override;

    // Backend
    void run(BackendHost&, const BackendSettings&) override;
    void quit() override;
    bool post(std::function<void()>) override;
    bool is_ui_thread() const override;
    bool show(WindowId) override;
    bool hide(WindowId) override;
    bool unminimize(WindowId) override;
    bool focus(WindowId) override;
    bool destroy(WindowId) override;
    void set_menu(const std::vector<Menu>&) override;
    std::optional<std::string> current_url(WindowId) override;
    bool evaluate_script(WindowId, const std::string& script) override;

    // ---- the test's side ----

    // Runs fn on the user-interface thread and waits for it; false when the loop is not running.
    bool sync(std::function<void()> fn);
    // Waits until the predicate, checked on the user-interface thread after every event, holds. These waits
    // stretch their limits by SORVI_TEST_TIME_SCALE, as the tests' deadlines are: callers pass them unscaled.
    bool wait_until(
        std::function<bool()> predicate, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until the loop has ended; its exit is then final.
    bool wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // How many posted functions wait for the loop.
    std::size_t queued() const;

    std::optional<WindowRecord> window(std::string_view label);
    std::vector<WindowRecord> windows();
    std::vector<std::string> destroyed();
    std::vector<Menu> menus();
    BackendSettings settings();

    // The user.
    void user_closes(std::string_view label);
    void user_minimizes(std::string_view label);
    void user_chooses(std::string item_id);
    // The process is told to end by that signal, as the real backend hears it.
    void signal_arrives(int signal_number);

    // The page. Navigations and new windows go through the web view's callbacks as the engine would run them.
    bool page_navigates(std::string_view label, std::string url);
    std::optional<NewWindowAnswer> page_opens_window(std::string_view label, std::string url);
    bool page_downloads(std::string_view label, std::string url, std::string destination = "/tmp/download");
    bool page_asks_permission(std::string_view label, std::string kind);
    // A page-to-native message; the future holds the reply the native side gives.
    std::future<std::string> page_sends(std::string_view label, std::string body);
    // The engine reports this address for the page from now on, whatever was loaded.
    void page_reports_address(std::string_view label, std::string url);
    // What the page does with a script the native side evaluates in it.
    void on_evaluate(std::function<void(const std::string& label, const std::string& script)>);
    AssetResponse request_asset(std::string_view path);

    // The window system: the next operation of that name ("create", "show", "hide", "unminimize", "focus",
    // "destroy", "load", "eval", "cookie") on that label fails.
    void fail_next(std::string operation, std::string label);

private:
    // Backend
    std::expected<WindowId, std::string> create_window_impl(const WindowOptions&) override;
    bool load_url_impl(WindowId, const std::string& url) override;
    bool set_cookie_impl(WindowId, const Cookie&) override;

    struct Live {
        WindowRecord record;
        // Counts the documents the page has loaded, as the engine does.
        std::uint64_t page = 0;
    };
    Live* find(WindowId);
    Live* find(std::string_view label);
    bool take_failure(const std::string& operation, const std::string& label);
    bool navigate_live(Live&, const std::string& url, bool from_page);
    void notify();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool ended_ = false;
    bool quit_ = false;
    std::thread::id ui_thread_;
    std::uint64_t events_ = 0;

    // Touched only on the user-interface thread.
    BackendHost* host_ = nullptr;
    BackendSettings settings_;
    WindowId next_id_ = 1;
    std::map<WindowId, Live> windows_;
    std::vector<std::string> destroyed_;
    std::vector<Menu> menus_;
    std::multiset<std::pair<std::string, std::string>> failures_;
    std::function<void(const std::string&, const std::string&)> evaluate_hook_;
};

} // namespace moldura
