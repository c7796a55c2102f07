// What a program window's web view reports: navigation and new-window decisions, downloads of what cannot be
// shown, page loads, permission requests, and the zoom hotkeys when the window asks for them.

#include "backend_state.hpp"
#include "gate_protocol.hpp"
#include "reserved_address.hpp"

#include <moldura/local_origin.hpp>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace moldura::gtk {

namespace {

constexpr double zoom_step = 1.1;
// How long the engine counts a script's work as part of the user's act (its timers included).
constexpr gint64 activation_lasts_us = 1'000'000;
// A download the engine gives up is followed by its own navigation within the same turn of events, and a link
// that is a download says so as soon; these bound how late either may come.
constexpr gint64 download_navigation_within_us = 1'000'000;
constexpr guint link_followed_resolves_ms = 1000;

// Nothing for an address longer than the window takes, which is not copied, nor read past that length.
std::optional<std::string> request_address(WebKitNavigationAction* action, std::size_t longest)
{
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri)
        return "";
    if (strnlen(uri, longest + 1) > longest)
        return std::nullopt;
    return uri;
}

void on_plain_title(WebKitWebView* view, GParamSpec*, gpointer window)
{
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
}

void on_plain_close(WebKitWebView*, gpointer window)
{
    gtk_widget_destroy(GTK_WIDGET(window));
}

// A window of the backend's own knows the program window whose page opened it, to count it there while open.
struct PlainWindow {
    BackendState* backend = nullptr;
    WindowId opener = 0;
};

void on_plain_destroy(GtkWidget* window, gpointer data)
{
    auto* plain = static_cast<PlainWindow*>(data);
    plain->backend->plain_windows.erase(window);
    if (ProgramWindow* opener = plain->backend->find(plain->opener); opener && opener->page_windows > 0)
        --opener->page_windows;
}

// Start-up leaves the process's heaps holding pages it freed (the configuration, the first page's assets,
// the engine's own start); once the first page has loaded, they go back to the system, once.
void release_start_up_heap()
{
    static bool released = false;
    if (std::exchange(released, true))
        return;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

gboolean go_back(gpointer view)
{
    if (webkit_web_view_can_go_back(WEBKIT_WEB_VIEW(view)))
        webkit_web_view_go_back(WEBKIT_WEB_VIEW(view));
    g_object_unref(view);
    return G_SOURCE_REMOVE;
}

// A load the shell refused (the navigation callback, or a reserved address) shows no error page of the
// engine's: the window keeps its page.
//
// A redirect of the main frame to an address the engine will not follow a redirect to (about:, data: and
// every other scheme but its network ones) fails after the engine has committed the redirect's empty answer
// in place of the page, and no hook of the backend's sees it in time. The navigation callback hears of it
// all the same, the engine's error page is not shown, and the window goes back to the page it had. A
// committed load that fails at its own address (an answer cut short) is left as the engine shows it.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError*, gpointer data)
{
    if (!uri)
        return FALSE;
    if (event == WEBKIT_LOAD_STARTED && refused_navigation == uri)
        return TRUE;
    auto* window = static_cast<ProgramWindow*>(data);
    if (!window || window->gone)
        return FALSE;
    // One that fails before it commits (an about: address the engine has no page for) was asked about as it
    // started, and the window still has its page; a refusal of it has nothing to go back from.
    if (event == WEBKIT_LOAD_STARTED) {
        if (window->refused_page == uri)
            window->refused_page.clear();
        return made_without_request(uri);
    }
    const char* committed = webkit_web_view_get_uri(view);
    if (event != WEBKIT_LOAD_COMMITTED || !committed || std::strcmp(committed, uri) == 0)
        return FALSE;
    auto keep = window->shared_from_this();
    if (window->callbacks.navigation)
        window->callbacks.navigation(uri);
    g_idle_add(go_back, g_object_ref(view));
    return TRUE;
}

// The page goes to a window of the backend's own: no callbacks of the program, no init scripts, no channel.
// Its web view is not related to the opener's, because a related view shares the opener's user content (the
// channel and the init scripts) whatever it is built with; the page opens without window.opener.
void open_plain_window(ProgramWindow& opener, const std::string& address)
{
    BackendState& backend = *opener.backend;
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(opener.view),
            "settings", webkit_web_view_get_settings(opener.view), nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_user_content_manager_add_filter(
        webkit_web_view_get_user_content_manager(view), backend.reserved_filter.get());
    backend.plain_windows.insert(window);
    ++opener.page_windows;
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(on_plain_destroy), new PlainWindow { &backend, opener.id },
        [](gpointer data, GClosure*) { delete static_cast<PlainWindow*>(data); }, GConnectFlags(0));
    g_signal_connect(view, "notify::title", G_CALLBACK(on_plain_title), window);
    g_signal_connect(view, "close", G_CALLBACK(on_plain_close), window);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    webkit_web_view_load_uri(view, address.c_str());
    gtk_widget_show_all(window);
}

// The schemes whose pages the engine makes or requests, its own and the backend's: the web process extension
// puts a main frame's request to the navigation callback as it is sent, and a main frame's about: page, which
// sends no request, as its load starts. This handler cannot tell a frame's navigation from the main frame's,
// and a frame's about:blank is an ordinary part of many pages: a frame's are left to the engine. An address
// of any other scheme can never load; left to the web process, its navigation would start before it failed,
// which stops the page's loads under way, so it is put to the callback here, before anything starts.
bool engine_requests(const std::string& address)
{
    auto colon = address.find(':');
    if (colon == std::string::npos)
        return true;
    std::string scheme = address.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(g_ascii_tolower(c));
    for (std::string_view requested : { "http", "https", "file", "data", "blob", "about", "javascript" }) {
        if (scheme == requested)
            return true;
    }
    return scheme == LOCAL_SCHEME || scheme == reserved_scheme;
}

void log_new_window_refused(ProgramWindow& window)
{
    if (window.new_window_refusal_logged)
        return;
    window.new_window_refusal_logged = true;
    g_message("moldura: a page asked for more new windows than its user gave it activations; refused");
}

// A page gets one new window per user activation, as browsers give it: a request without one, or beyond the
// first of one, is not put to the callback at all, since what the callback does with it (a window, a
// hand-over to another program) is what a flood would multiply. An allowed window beyond the bound of
// windows open at once does not open either.
void request_new_window(ProgramWindow& window, WebKitNavigationAction* action)
{
    auto address = request_address(action, window.max_address_length);
    if (!window.callbacks.new_window || !address)
        return;
    // The engine flags a request made while the user's act lasts; one made by the page's script after a
    // window of it was let through, with no new press of the user's since and within that act's time, is of
    // the same act.
    gint64 now = g_get_monotonic_time();
    bool fresh
        = window.activations > window.activation_used || now - window.activation_at > activation_lasts_us;
    if (!webkit_navigation_action_is_user_gesture(action) || !fresh) {
        log_new_window_refused(window);
        return;
    }
    window.activation_used = window.activations;
    window.activation_at = now;
    if (window.callbacks.new_window(*address) != NewWindowAnswer::Allow)
        return;
    if (window.page_windows >= window.max_page_windows) {
        log_new_window_refused(window);
        return;
    }
    window.new_window_refusal_logged = false;
    open_plain_window(window, *address);
}

// What gives a page a user activation: a key or a button pressed on its web view.
gboolean on_view_input(GtkWidget*, GdkEvent* event, gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS || event->type == GDK_TOUCH_BEGIN)
        ++window->activations;
    return FALSE;
}

gboolean on_hello_overdue(gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    window->hold_timer = 0;
    g_warning("moldura: a page has no web process extension; its navigations are refused");
    release_held_navigations(*window, false);
    return G_SOURCE_REMOVE;
}

// The engine gives up a download that is redirected to another origin and navigates to the redirect's
// address instead, unasked by the user. The download callback, not the navigation callback, decides what a
// download may fetch, and it never lets the service's downloads go elsewhere: that navigation is dropped
// without a word, as a refused download is.
bool of_the_engine(WebKitNavigationAction* action)
{
    return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER
        && !webkit_navigation_action_is_user_gesture(action);
}

// A download without its answer, or a followed link not yet known to be a load or a download: the engine's
// own navigations wait for it.
bool download_unsettled(const ProgramWindow& window)
{
    return window.downloads_unanswered > 0 || window.link_followed_timer;
}

void stop_link_followed_timer(ProgramWindow& window)
{
    if (window.link_followed_timer)
        g_source_remove(window.link_followed_timer);
    window.link_followed_timer = 0;
}

bool follows_given_up_download(ProgramWindow& window, WebKitNavigationAction* action)
{
    if (!window.download_given_up_at)
        return false;
    bool soon = g_get_monotonic_time() - window.download_given_up_at <= download_navigation_within_us;
    window.download_given_up_at = 0;
    return soon && of_the_engine(action);
}

// Without the extension in its web process, no main-frame request of the page would be put to the navigation
// callback, and the reserved sources would be kept only by the content rule: nothing of such a page loads.
gboolean decide_navigation(ProgramWindow& window, WebKitPolicyDecision* decision)
{
    if (window.backend->watched_pages.contains(webkit_web_view_get_page_id(window.view)))
        return FALSE;
    window.held_navigations.push_back(add_ref(decision));
    if (!window.hold_timer)
        // The extension says hello as its page is made, before the page can ask for any navigation; a page
        // that has not said it by then has no extension.
        window.hold_timer = g_timeout_add(
            guint(window.backend->settings.extension_wait.count()), on_hello_overdue, &window);
    return TRUE;
}

// Asked for every frame's navigations alike, the engine does not say whose this is. The web process extension
// puts a main frame's request to the navigation callback when it is about to be sent (the navigation gate),
// each redirect included; everything else loads as the engine decides. An address the engine cannot load is
// put to the callback here as well, before anything starts, so that the page and its loads stay as they were
// when it is refused.
gboolean decide_navigation_action(ProgramWindow& window, WebKitPolicyDecision* decision)
{
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto address = request_address(action, window.max_address_length);
    // Refused at once, as the web process extension refuses it, without reading it any further.
    if (!address || follows_given_up_download(window, action)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (download_unsettled(window) && of_the_engine(action)) {
        window.held_for_download.push_back(add_ref(decision));
        return TRUE;
    }
    if (!engine_requests(*address) && window.callbacks.navigation && !window.callbacks.navigation(*address)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        stop_link_followed_timer(window);
        window.link_followed_timer = g_timeout_add(
            link_followed_resolves_ms,
            [](gpointer data) -> gboolean {
                auto& window = *static_cast<ProgramWindow*>(data);
                window.link_followed_timer = 0;
                link_followed_settled(window);
                return G_SOURCE_REMOVE;
            },
            &window);
    }
    return decide_navigation(window, decision);
}

gboolean on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    if (window->gone)
        return FALSE;
    auto keep = window->shared_from_this();
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return decide_navigation_action(*window, decision);
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        webkit_policy_decision_ignore(decision);
        request_new_window(*window, action);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // What the engine cannot show is offered as a download; the rest, attachments included, goes the
        // engine's own way.
        if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            return FALSE;
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    return FALSE;
}

// With MOLDURA_LOAD_LOG set, each finished load of a program window says so on standard output, with the
// moment on the monotonic clock: the start-up benchmark reads it from outside the program.
void log_finished_load(WebKitWebView* view)
{
    static const bool wanted = g_getenv("MOLDURA_LOAD_LOG") != nullptr;
    if (!wanted)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    std::printf("load-finished %" G_GINT64_FORMAT " %s\n", g_get_monotonic_time(), uri ? uri : "");
    std::fflush(stdout);
}

// A load is reported once it has committed: one the navigation callback refused starts in the engine all the
// same, and ends there before its first byte, the window still showing its page.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    if (window->gone)
        return;
    if (event == WEBKIT_LOAD_FINISHED) {
        log_finished_load(view);
        release_start_up_heap();
    }
    if (event == WEBKIT_LOAD_STARTED) {
        window->load_committed = false;
        link_followed_settled(*window);
        return;
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        std::string refused = std::exchange(window->refused_page, {});
        const char* committed = webkit_web_view_get_uri(view);
        if (!refused.empty() && committed && refused == committed) {
            g_idle_add(go_back, g_object_ref(view));
            return;
        }
        window->load_committed = true;
    } else if (event != WEBKIT_LOAD_FINISHED || !window->load_committed)
        return;
    if (!window->callbacks.page_load)
        return;
    auto keep = window->shared_from_this();
    const char* uri = webkit_web_view_get_uri(view);
    window->callbacks.page_load(
        event == WEBKIT_LOAD_COMMITTED ? PageLoad::Started : PageLoad::Finished, uri ? uri : "");
}

const char* permission_kind(WebKitPermissionRequest* request)
{
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return "geolocation";
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return "notifications";
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
        return "media";
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return "clipboard";
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request))
        return "pointer-lock";
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        return "device-info";
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request))
        return "website-data-access";
    return "other";
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    auto keep = window->shared_from_this();
    bool granted = !window->gone && window->callbacks.permission_request
        && window->callbacks.permission_request(permission_kind(request));
    if (granted)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

// window.open() comes here without a policy decision; a link to a new window was decided, and opened, there.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    if (window->gone)
        return nullptr;
    auto keep = window->shared_from_this();
    request_new_window(*window, action);
    return nullptr;
}

void zoom(WebKitWebView* view, int direction)
{
    double level
        = direction == 0 ? 1.0 : webkit_web_view_get_zoom_level(view) * std::pow(zoom_step, direction);
    webkit_web_view_set_zoom_level(view, level);
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    if (window->gone || !window->zoom_hotkeys)
        return FALSE;
    auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if ((modifiers & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK)
        return FALSE;
    switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        zoom(window->view, 1);
        return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
        zoom(window->view, -1);
        return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
        zoom(window->view, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    if (window->gone || !window->zoom_hotkeys)
        return FALSE;
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK)
        return FALSE;
    double dy = 0;
    if (event->direction == GDK_SCROLL_UP)
        dy = -1;
    else if (event->direction == GDK_SCROLL_DOWN)
        dy = 1;
    else if (event->direction == GDK_SCROLL_SMOOTH)
        dy = event->delta_y;
    if (dy == 0)
        return FALSE;
    zoom(window->view, dy < 0 ? 1 : -1);
    return TRUE;
}

// The navigations held while a download or a followed link was unsettled: dropped when a download was given
// up (they are the engine's in its place), otherwise decided now as they would have been then, once nothing
// is unsettled any more.
void settle_held_for_download(ProgramWindow& window, bool drop)
{
    if (!drop && download_unsettled(window))
        return;
    auto held = std::exchange(window.held_for_download, {});
    auto keep = window.shared_from_this();
    for (auto& decision : held) {
        if (drop || window.gone)
            webkit_policy_decision_ignore(decision.get());
        // The engine's own way, to go ahead, is answered here.
        else if (!decide_navigation_action(window, decision.get()))
            webkit_policy_decision_use(decision.get());
    }
}

} // namespace

void download_settled(ProgramWindow& window, bool given_up)
{
    if (window.downloads_unanswered > 0)
        --window.downloads_unanswered;
    if (given_up)
        window.download_given_up_at = g_get_monotonic_time();
    settle_held_for_download(window, given_up);
}

void link_followed_settled(ProgramWindow& window)
{
    stop_link_followed_timer(window);
    settle_held_for_download(window, false);
}

void release_held_navigations(ProgramWindow& window, bool go_ahead)
{
    if (window.hold_timer)
        g_source_remove(window.hold_timer);
    window.hold_timer = 0;
    if (!go_ahead) {
        stop_link_followed_timer(window);
        settle_held_for_download(window, true);
    }
    auto held = std::exchange(window.held_navigations, {});
    for (auto& decision : held) {
        if (go_ahead)
            webkit_policy_decision_use(decision.get());
        else
            webkit_policy_decision_ignore(decision.get());
    }
}

void connect_web_view_events(ProgramWindow& window)
{
    g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
    g_signal_connect(window.view, "load-failed", G_CALLBACK(on_load_failed), &window);
    g_signal_connect(window.view, "permission-request", G_CALLBACK(on_permission_request), &window);
    g_signal_connect(window.view, "create", G_CALLBACK(on_create), &window);
    for (const char* input : { "button-press-event", "key-press-event", "touch-event" })
        g_signal_connect(window.view, input, G_CALLBACK(on_view_input), &window);
    // The engine has no zoom hotkeys of its own; these exist only for a window that asks for them.
    g_signal_connect(window.window, "key-press-event", G_CALLBACK(on_key_press), &window);
    g_signal_connect(window.view, "scroll-event", G_CALLBACK(on_scroll), &window);
}

} // namespace moldura::gtk
