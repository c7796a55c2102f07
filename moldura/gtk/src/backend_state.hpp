#pragma once

// What the GTK backend keeps between events, shared by the files that handle them. Everything here lives on
// the user-interface thread; only the loop gate is reached from other threads.

#include "loop_gate.hpp"
#include "navigation_gate.hpp"
#include "web_process_extension.hpp"
#include "webkit_handles.hpp"

#include <moldura/backend.hpp>
#include <moldura/gobject_handle.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace moldura::gtk {

class BackendState;
struct PageReplies;

// One web context: the persistent profile, or the ephemeral one that incognito windows share.
struct Profile {
    BackendState* backend = nullptr;
    GRef<WebKitWebContext> context;
    // Loads wait for cookie writes still on their way to the network process, so that a page loaded right
    // after set_cookie() is asked for with that cookie.
    int pending_cookie_writes = 0;
    std::vector<std::pair<WindowId, std::string>> waiting_loads;
};

struct ProgramWindow : std::enable_shared_from_this<ProgramWindow> {
    BackendState* backend = nullptr;
    WindowId id = 0;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menu_bar = nullptr;
    GRef<GtkAccelGroup> accelerators;
    WebKitWebView* view = nullptr;
    // The web view's, which holds it as long as it lives.
    WebKitUserContentManager* content = nullptr;
    std::shared_ptr<Profile> profile;
    WebViewCallbacks callbacks;
    bool zoom_hotkeys = false;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    std::size_t max_address_length = 0;
    std::size_t max_page_windows = 0;
    // Presses of a key or a button the user gave the web view, and the last of them a new window of the page
    // was opened for: one window per activation.
    std::uint64_t activations = 0;
    std::uint64_t activation_used = 0;
    // When, on the monotonic clock, a request of the page was last put to the new-window callback.
    gint64 activation_at = 0;
    // Windows of the backend's own that this window's pages opened and that are still open.
    std::size_t page_windows = 0;
    // Refused requests for a new window are logged once, until one is let through again.
    bool new_window_refusal_logged = false;
    // The last navigation to another site the callback refused: the activation it had and when, on the
    // monotonic clock; the ones refused unasked after it are logged once.
    unsigned refused_site_interval_ms = 0;
    std::uint64_t refused_site_activation = 0;
    gint64 refused_site_at = 0;
    bool refused_site_logged = false;
    // Whether the load under way has committed: a load that never does (refused, or failed before its
    // first byte) is not reported.
    bool load_committed = false;
    // A page made without a request (about:) that the navigation callback refused as the main frame
    // began to load it: the engine cannot be stopped from committing it without breaking the page it had,
    // so the window goes back from it to that page, which the engine keeps aside as it was.
    std::string refused_page;
    // The engine gives up a download that is redirected to another origin, and navigates to the redirect's
    // address in its place; whether it says so before or after it asks about that navigation varies. So a
    // navigation of the engine's own (no user act) waits while a download has had neither its answer nor
    // its end, and the last time a download was given up is kept (monotonic clock) for the other order.
    // A link the user followed may turn out to be a download, which the engine says only a little later: a
    // timer runs from then until the main frame's load starts, a download starts, or the timer ends.
    std::size_t downloads_unanswered = 0;
    guint link_followed_timer = 0;
    std::vector<GRef<WebKitPolicyDecision>> held_for_download;
    gint64 download_given_up_at = 0;
    // Set once the window is being destroyed; its events are no longer reported.
    bool gone = false;
    // Documents the web view has committed so far: tells a page's messages from those of the page before it.
    std::uint64_t page = 0;
    // Navigations asked about before the web view's page said it has the web process extension; they go
    // ahead once it has, and are refused if it does not in time (web_view_events.cpp).
    std::vector<GRef<WebKitPolicyDecision>> held_navigations;
    guint hold_timer = 0;
};

class BackendState {
public:
    std::shared_ptr<LoopGate> gate = std::make_shared<LoopGate>();
    BackendHost* host = nullptr;
    BackendSettings settings;
    bool started = false;
    bool running = false;
    bool tearing_down = false;

    std::shared_ptr<Profile> persistent;
    std::shared_ptr<Profile> ephemeral;
    std::map<WindowId, std::shared_ptr<ProgramWindow>> windows;
    WindowId next_window = 1;
    std::vector<Menu> menus;
    // The backend's own windows for pages the program let open in a new window; the program never sees them.
    std::set<GtkWidget*> plain_windows;
    std::map<WebKitDownload*, GRef<WebKitDownload>> downloads;
    // The run's private folder (web process extension, gate socket) and the gate listening in it.
    PrivateFolder private_folder;
    // The sources of the signals that end the program through the loop.
    std::vector<guint> signal_sources;
    std::unique_ptr<NavigationGate> navigation_gate;
    // Web process page ids whose extension has said hello: only their navigations may go ahead.
    std::set<std::uint64_t> watched_pages;
    // Added to every web view's user content.
    GRef<WebKitUserContentFilter> reserved_filter;
    // How replies reach the pages (page_channel.cpp).
    std::shared_ptr<PageReplies> page_replies;

    ProgramWindow* find(WindowId) const;
    ProgramWindow* find(WebKitWebView*) const;
    // The program window whose web view shows the page of that web process page id.
    ProgramWindow* find_page(std::uint64_t page) const;
    bool is_plain_page(std::uint64_t page) const;
    void page_watched(std::uint64_t page);
    std::shared_ptr<Profile> incognito_profile();
    // Loads an address now, or after the profile's cookie writes have landed.
    void load(ProgramWindow&, const std::string& address);
    void teardown();
};

std::shared_ptr<Profile> make_profile(BackendState&, bool persistent);

void register_asset_scheme(BackendState&, WebKitWebContext*);
void register_reserved_scheme(WebKitWebContext*);
GRef<WebKitUserContentFilter> compile_reserved_filter(const std::string& folder);
void connect_downloads(BackendState&, WebKitWebContext*);
void cancel_downloads(BackendState&);
void connect_page_channel(ProgramWindow&);
void connect_web_view_events(ProgramWindow&);
// Lets the navigations held for the window go ahead, or refuses them.
void release_held_navigations(ProgramWindow&, bool go_ahead);
// A download of the window has had its answer or its end; given_up when the engine gave it up on its own.
void download_settled(ProgramWindow&, bool given_up);
// What a link the user followed led to is known: a load of the main frame, a download, or nothing seen.
void link_followed_settled(ProgramWindow&);
void rebuild_menu_bar(ProgramWindow&);

} // namespace moldura::gtk
