#pragma once

// What the GTK backend keeps between events, shared by the files that handle them. Everything here lives on
// the user-interface thread; only the loop gate is reached from other threads.

#include "loop_gate.hpp"

#include <moldura/backend.hpp>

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
    WebKitWebContext* context = nullptr;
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
    GtkAccelGroup* accelerators = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::shared_ptr<Profile> profile;
    WebViewCallbacks callbacks;
    bool zoom_hotkeys = false;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    // Set once the window is being destroyed; its events are no longer reported.
    bool gone = false;
    // Documents the web view has committed so far: tells a page's messages from those of the page before it.
    std::uint64_t page = 0;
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
    std::set<WebKitDownload*> downloads;
    // How replies reach the pages (page_channel.cpp).
    std::shared_ptr<PageReplies> page_replies;

    ProgramWindow* find(WindowId) const;
    ProgramWindow* find(WebKitWebView*) const;
    std::shared_ptr<Profile> incognito_profile();
    // Loads an address now, or after the profile's cookie writes have landed.
    void load(ProgramWindow&, const std::string& address);
    void teardown();
};

std::shared_ptr<Profile> make_profile(BackendState&, bool persistent);

void register_asset_scheme(BackendState&, WebKitWebContext*);
void connect_downloads(BackendState&, WebKitWebContext*);
void cancel_downloads(BackendState&);
void connect_page_channel(ProgramWindow&);
void connect_web_view_events(ProgramWindow&);
void rebuild_menu_bar(ProgramWindow&);

} // namespace moldura::gtk
