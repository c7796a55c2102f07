#pragma once

// The contract between the application layer and a window system. The GTK backend puts real windows on the
// screen; the headless backend keeps them in memory for tests. Every method but post() and is_ui_thread() is
// called on the user-interface thread only. The calls that carry an argument rule (an empty label or address,
// a nameless cookie...) are checked here, in the public face, before the backend's own part runs, so that no
// backend keeps a rule of its own that another lacks.

#include <moldura/webview.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moldura {

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// A message the page sent over the page-to-native channel, and the one reply it waits for.
struct PageMessage {
    WindowId window = 0;
    std::string body;
    std::function<void(std::string reply_json)> reply;
    // Which page of the web view sent it: the engine's count of documents the view has shown, so that a newer
    // page's messages are told from those of the page it replaced.
    std::uint64_t page = 0;
};

// What the backend reports to the application layer.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    // The event loop runs; windows may be created.
    virtual void loop_ready() = 0;
    // The user or the window system asks to close a window; false keeps it open.
    virtual bool close_requested(WindowId) = 0;
    // A window is gone, whoever destroyed it.
    virtual void window_destroyed(WindowId) = 0;
    virtual void menu_chosen(const std::string& item_id) = 0;
    virtual void page_message(PageMessage) = 0;
    // A request for the local application origin; path is the key ("/index.html").
    virtual AssetResponse asset_request(std::string_view path) = 0;
    // The process was told to end (SIGTERM, SIGINT or SIGHUP); the signal's number. The host ends the loop
    // as for an exit, with the exit status a shell gives a process that signal ended: 128 + the number.
    virtual void ended_by_signal(int signal_number) = 0;
};

// A server certificate the web views accept for one host although no root vouches for it (tests on loopback).
struct TrustedCertificate {
    std::string host;
    std::string pem;
};

struct BackendSettings {
    // Folder name of the web views' persistent profile (the application identifier).
    std::string profile_name;
    // What the window system ties the windows to a launcher by: the program name and window class (on X11
    // both halves of WM_CLASS, on Wayland the application id); empty keeps the toolkit's own.
    std::string application_id;
    // The application's name as people read it.
    std::string application_name;
    std::optional<Icon> default_window_icon;
    // The window icon in several sizes; empty takes the default window icon alone.
    std::vector<Icon> window_icons;
    // The whole User-Agent header of the web views; empty keeps the engine's own.
    std::string user_agent;
    std::vector<TrustedCertificate> trusted_certificates;
    // How long a page's navigations wait for its web process to say that it has the extension before they are
    // refused. A web process starting on a busy machine can take seconds; one without the extension never
    // says it.
    std::chrono::milliseconds extension_wait { 30000 };
};

class Backend {
public:
    virtual ~Backend() = default;

    // Runs the event loop on the calling thread, which becomes the user-interface thread, until quit().
    virtual void run(BackendHost&, const BackendSettings&) = 0;
    virtual void quit() = 0;
    // Thread-safe. false when the loop has ended and the function will never run.
    virtual bool post(std::function<void()>) = 0;
    virtual bool is_ui_thread() const = 0;

    // Refuses a window without a label, without an address, or whose sizes are not positive pixel counts with
    // each least size at most the largest.
    std::expected<WindowId, std::string> create_window(const WindowOptions&);
    virtual bool show(WindowId) = 0;
    virtual bool hide(WindowId) = 0;
    virtual bool unminimize(WindowId) = 0;
    virtual bool focus(WindowId) = 0;
    // Raises no close request.
    virtual bool destroy(WindowId) = 0;
    virtual void set_menu(const std::vector<Menu>&) = 0;

    virtual std::optional<std::string> current_url(WindowId) = 0;
    // Absolute address, or a page name of the local application origin (turned into one by page_address).
    // Refuses an empty address.
    bool load_url(WindowId, const std::string& url);
    // Hands the script to the page; its result is not awaited.
    virtual bool evaluate_script(WindowId, const std::string& script) = 0;
    // Refuses a cookie without a name or without a domain.
    bool set_cookie(WindowId, const Cookie&);

private:
    // The backend's part of the checked calls above, reached only with arguments that keep their rules.
    virtual std::expected<WindowId, std::string> create_window_impl(const WindowOptions&) = 0;
    virtual bool load_url_impl(WindowId, const std::string& url) = 0;
    virtual bool set_cookie_impl(WindowId, const Cookie&) = 0;
};

// Runs fn on the user-interface thread and waits for it: at once when called there, else posted. false when
// it will never run; a posted function the loop drops unrun wakes the waiter, since it holds the only
// reference to the promise.
inline bool run_on_ui_and_wait(Backend& backend, std::function<void()> fn)
{
    if (backend.is_ui_thread()) {
        fn();
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto posted = backend.post([fn = std::move(fn), done = std::move(done)] {
        fn();
        done->set_value();
    });
    if (!posted)
        return false;
    try {
        finished.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

} // namespace moldura
