/*
 * Runs the GTK and WebKit backend under test against a recording host and drives it from inside
 * the main loop. FakeHost stores every host callback the backend makes: close requests, destroyed
 * windows, menu choices, page messages, signals and asset requests. It serves pages from its asset
 * table and files probe replies by number. Harness gives each test its own profile, runs a body
 * once the loop is ready and then asks the backend to quit, and waits by iterating the default
 * main context until a condition holds or a timer expires. read sends a numbered probe script
 * whose reply comes back through page_message. The free functions build key, scroll and click
 * events by hand and deliver them to widgets.
 */
#include "harness.hpp"

#include <moldura/gobject_handle.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace moldura::testing {

void FakeHost::loop_ready()
{
    if (on_ready)
        on_ready();
}

bool FakeHost::close_requested(WindowId id)
{
    // Records the request before asking on_close, so the list also shows requests that on_close
    // refuses.
    close_requests.push_back(id);
    return on_close(id);
}

void FakeHost::window_destroyed(WindowId id)
{
    destroyed.push_back(id);
}

void FakeHost::menu_chosen(const std::string& item_id)
{
    chosen.push_back(item_id);
}

void FakeHost::page_message(PageMessage message)
{
    // Parsed without exceptions: text that is not JSON becomes a discarded value, fails is_object,
    // and is kept as an ordinary message.
    auto body = nlohmann::json::parse(message.body, nullptr, false);
    if (body.is_object() && body.contains("probe")) {
        // Probe replies are filed by their number and answered, and never reach messages or
        // on_message. A reply without a value stores null.
        probes[body["probe"].get<int>()] = body["value"];
        message.reply("null");
        return;
    }
    messages.push_back(std::move(message));
    // The callback gets the stored element, so it sees the message as it stays in the list.
    if (on_message)
        on_message(messages.back());
}

void FakeHost::ended_by_signal(int signal_number)
{
    signals.push_back(signal_number);
    if (on_signal)
        on_signal(signal_number);
}

AssetResponse FakeHost::asset_request(std::string_view path)
{
    // Every path is recorded, including the ones that get a 404.
    asset_paths.emplace_back(path);
    // An exact entry in assets takes precedence over the /echo/ rule below.
    if (auto found = assets.find(std::string(path)); found != assets.end())
        return found->second;
    // Paths under /echo/ answer with the path they were asked for.
    if (path.starts_with("/echo/"))
        return { 200, "text/plain; charset=utf-8", {}, std::string(path) };
    return { 404, "text/plain", {}, "absent" };
}

Harness::Harness()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Each test gets its own profile. For example, suite Window with test Opens becomes
    // moldura-test-Window-Opens.
    settings.profile_name = std::string("moldura-test-") + test->test_suite_name() + "-" + test->name();
}

void Harness::run(std::function<void()> body)
{
    // The body runs inside the loop once the backend reports it is ready, and quit is requested as
    // soon as the body returns.
    host.on_ready = [this, body = std::move(body)] {
        body();
        backend.quit();
    };
    backend.run(host, settings);
}

bool Harness::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    bool expired = false;
    guint timer = g_timeout_add(
        guint(scaled(deadline).count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    // Each iteration blocks until some source fires, and the timer makes sure the wait ends when
    // the deadline passes.
    while (!condition() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    // A timer that has fired has already removed itself by returning G_SOURCE_REMOVE, so only a
    // pending timer is removed here.
    if (!expired)
        g_source_remove(timer);
    // Checks the condition again, so a condition that became true just as the timer fired still
    // counts as success.
    return condition();
}

WindowOptions Harness::window_options(std::string url)
{
    WindowOptions options;
    options.label = "test";
    options.url = std::move(url);
    options.title = "Janela de teste";
    // The callback captures this, so the harness must outlive every window opened with these
    // options.
    options.callbacks.page_load = [this](PageLoad kind, const std::string& url) {
        loads.push_back({ kind, url });
    };
    return options;
}

std::optional<WindowId> Harness::open(WindowOptions options)
{
    auto id = backend.create_window(options);
    if (!id)
        return std::nullopt;
    return *id;
}

bool Harness::wait_loaded(const std::string& url)
{
    // Scans all loads recorded so far, so a finish that was recorded before this call also
    // satisfies the wait.
    return wait_for([&] {
        for (const auto& load : loads) {
            if (load.kind == PageLoad::Finished && load.url == url)
                return true;
        }
        return false;
    });
}

std::optional<nlohmann::json> Harness::read(WindowId id, const std::string& expression)
{
    int probe = next_probe_++;
    // The expression is awaited inside an async wrapper. A throw becomes {thrown: message}, and
    // undefined becomes null so the value key survives JSON.stringify. The result is posted with
    // the probe number for page_message to file.
    std::string script = "(async () => { let value; try { value = await (" + expression
        + "); } catch (e) { value = {thrown: String(e)}; } "
          "window.webkit.messageHandlers.moldura.postMessage(JSON.stringify({probe: "
        + std::to_string(probe) + ", value: value === undefined ? null : value})); })();";
    if (!backend.evaluate_script(id, script))
        return std::nullopt;
    // Returns nullopt when no reply for this probe arrives before the deadline.
    if (!wait_for([&] { return host.probes.contains(probe); }))
        return std::nullopt;
    return host.probes[probe];
}

std::optional<std::string> Harness::read_directly(WebKitWebView* view, const std::string& expression)
{
    struct Answer {
        bool done = false;
        std::optional<std::string> value;
    };
    // The callback receives its own heap copy of the shared pointer, so Answer stays alive if the
    // wait times out before WebKit finishes. The callback deletes that copy through held.
    auto answer = std::make_shared<Answer>();
    webkit_web_view_evaluate_javascript(
        view, expression.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
            auto& answer = **held;
            // Set before the result is checked, so a failed evaluation also ends the wait, with
            // value left empty.
            answer.done = true;
            auto value = adopt_ref(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
            if (!value)
                return;
            GFreed<char> text(jsc_value_to_string(value.get()));
            answer.value = text.get();
        },
        new std::shared_ptr<Answer>(answer));
    // A timeout is not reported separately; it shows up as an empty value.
    wait_for([&] { return answer->done; });
    return answer->value;
}

bool Harness::wait_refused_load(
    WebKitWebView* view, const std::function<void()>& start, std::function<void()> refused)
{
    // The shell sends a refused request to its refusal's address instead, which fails; the load then ends.
    struct Watch {
        std::function<void()> on_refused;
        bool refused = false;
        bool ended = false;
    } watch { std::move(refused) };
    // The unary plus turns the captureless lambda into a plain function pointer that G_CALLBACK
    // can take.
    auto on_address = +[](WebKitWebView* view, GParamSpec*, gpointer data) {
        auto& watch = *static_cast<Watch*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        // Only the first switch to the refusal address counts, so on_refused runs at most once.
        if (!uri || std::string_view(uri) != "ipc://refused/" || watch.refused)
            return;
        watch.refused = true;
        if (watch.on_refused)
            watch.on_refused();
    };
    auto on_changed = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto& watch = *static_cast<Watch*>(data);
        // A load finishing before the refusal is ignored; only the load that ends after it counts.
        if (event == WEBKIT_LOAD_FINISHED && watch.refused)
            watch.ended = true;
    };
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_address), &watch);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_changed), &watch);
    // The handlers are connected before start runs, so no address change or load event is missed.
    start();
    bool ended = wait_for([&] { return watch.ended; });
    // Watch lives on this stack frame, so both handlers are disconnected before returning.
    g_signal_handlers_disconnect_by_data(view, &watch);
    return ended;
}

std::optional<std::string> Harness::read_awaited(WebKitWebView* view, const std::string& expression)
{
    struct Answer {
        bool done = false;
        std::optional<std::string> value;
    };
    auto answer = std::make_shared<Answer>();
    // Wrapping the result in String means any result comes back as text, including promises, which
    // are awaited first; undefined, for instance, becomes "undefined".
    std::string body = "return String(await (" + expression + "));";
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
            auto& answer = **held;
            answer.done = true;
            auto value = adopt_ref(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr));
            if (!value)
                return;
            GFreed<char> text(jsc_value_to_string(value.get()));
            answer.value = text.get();
        },
        new std::shared_ptr<Answer>(answer));
    wait_for([&] { return answer->done; });
    return answer->value;
}

void add_page(FakeHost& host, const std::string& path, const std::string& html)
{
    // Replaces any earlier entry at this path, and serves the page with the strict policy header.
    host.assets[path]
        = { 200, "text/html; charset=utf-8", { { "Content-Security-Policy", strict_policy } }, html };
}

std::vector<GtkWindow*> toplevel_windows()
{
    std::vector<GtkWindow*> windows;
    // The windows in this list carry no references of their own, so only the list is freed.
    GList* list = gtk_window_list_toplevels();
    for (GList* item = list; item; item = item->next)
        windows.push_back(GTK_WINDOW(item->data));
    g_list_free(list);
    return windows;
}

void press_key(GtkWidget* window, guint key, GdkModifierType modifiers)
{
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkKeymapKey* listed = nullptr;
    gint count = 0;
    // Looks up the hardware keycode for the keyval; when none is found, keycode and group stay 0.
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), key, &listed, &count);
    GFreed<GdkKeymapKey> keys(listed);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // The window gets its own reference because gdk_event_free drops the one the event holds.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = key;
    event->key.hardware_keycode = count > 0 ? guint16(keys.get()[0].keycode) : 0;
    event->key.group = count > 0 ? guint8(keys.get()[0].group) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // Goes through GTK's main event dispatch rather than straight to the widget, unlike scroll and
    // click.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void scroll(GtkWidget* widget, GdkScrollDirection direction, GdkModifierType modifiers)
{
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->scroll.send_event = TRUE;
    event->scroll.time = GDK_CURRENT_TIME;
    event->scroll.x = 20;
    event->scroll.y = 20;
    event->scroll.state = modifiers;
    event->scroll.direction = direction;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

} // namespace moldura::testing

namespace moldura::testing {

void click(GtkWidget* widget, double x, double y)
{
    GdkDisplay* display = gtk_widget_get_display(widget);
    for (GdkEventType type : { GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE }) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        // The release carries the button 1 mask because the button is still down at that moment;
        // the press comes first with no state.
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
}

} // namespace moldura::testing
