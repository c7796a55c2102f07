#pragma once

// Drives the GTK backend from a test: a host that records what the backend reports, the loop run on the
// test's thread, and waits that iterate the loop until an event has happened or a deadline has passed.

#include "deadlines.hpp"

#include <moldura/gtk_backend.hpp>

#include <nlohmann/json.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moldura::testing {

using namespace std::chrono_literals;

class FakeHost : public BackendHost {
public:
    std::function<void()> on_ready;
    std::function<bool(WindowId)> on_close = [](WindowId) { return false; };
    // Messages other than probes; a test that leaves this empty gets no reply for them.
    std::function<void(PageMessage&)> on_message;

    std::map<std::string, AssetResponse> assets;
    std::vector<std::string> asset_paths;
    std::vector<WindowId> close_requests;
    std::vector<WindowId> destroyed;
    std::vector<std::string> chosen;
    std::vector<int> signals;
    std::function<void(int)> on_signal;
    std::vector<PageMessage> messages;
    std::map<int, nlohmann::json> probes;

    void loop_ready() override;
    bool close_requested(WindowId) override;
    void window_destroyed(WindowId) override;
    void menu_chosen(const std::string& item_id) override;
    void page_message(PageMessage) override;
    AssetResponse asset_request(std::string_view path) override;
    void ended_by_signal(int signal_number) override;
};

struct LoadEvent {
    PageLoad kind;
    std::string url;
    bool operator==(const LoadEvent&) const = default;
};

class Harness {
public:
    // The profile folder is named after the running test, so that no two runs share one.
    Harness();

    GtkBackend backend;
    FakeHost host;
    BackendSettings settings;
    std::vector<LoadEvent> loads;

    // Runs the loop; the body runs once the loop is ready, and the loop ends when it returns.
    void run(std::function<void()> body);
    // Iterates the loop until the condition holds or the deadline (scaled) passes; returns the condition.
    static bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 20s);

    // Options of a visible window whose page loads are recorded in loads.
    WindowOptions window_options(std::string url);
    std::optional<WindowId> open(WindowOptions);
    bool wait_loaded(const std::string& url);
    // The value of an expression (awaited when it is a promise) read back from the page through the channel.
    std::optional<nlohmann::json> read(WindowId, const std::string& expression);
    // The same, evaluated by the engine in any web view, the backend's own windows included.
    std::optional<std::string> read_directly(WebKitWebView*, const std::string& expression);
    // Runs start, then waits until a load of the view has been refused by the shell and has ended there;
    // refused runs at the moment of the refusal, while the engine still holds the load.
    bool wait_refused_load(
        WebKitWebView*, const std::function<void()>& start, std::function<void()> refused = nullptr);
    // The text of a value the expression's promise settles with, in any web view.
    std::optional<std::string> read_awaited(WebKitWebView*, const std::string& expression);

private:
    int next_probe_ = 1;
};

// The standard test page set: an HTML page served with a strict policy and the module script it loads.
void add_page(FakeHost&, const std::string& path, const std::string& html);
inline constexpr const char* strict_policy = "default-src 'self'; script-src 'self'";

std::vector<GtkWindow*> toplevel_windows();
// A key press as the X server would deliver it, keycode included, sent to the window.
void press_key(GtkWidget* window, guint key, GdkModifierType modifiers);
// A press and release of the first mouse button at that point of the widget, as the X server would send them.
void click(GtkWidget* widget, double x, double y);
void scroll(GtkWidget* widget, GdkScrollDirection, GdkModifierType modifiers);

} // namespace moldura::testing
