/*
 * Implements the GTK backend. GtkBackend::run opens the display; sets the program name, class and
 * icons; prepares the private folder, navigation gate and reserved filter; builds the persistent
 * profile; then runs gtk_main and tears everything down when the loop ends. Each created window is
 * a ProgramWindow kept in BackendState::windows under its id, and its GTK signals carry the raw
 * ProgramWindow pointer, so on_destroy disconnects them before erasing the window. Window
 * operations look windows up through BackendState::find and return false for unknown or dying
 * ones. Cookie writes and loads share a per-profile counter: BackendState::load defers a load
 * until on_cookie_written has seen every pending write finish.
 */
#include <moldura/gtk_backend.hpp>
#include <moldura/local_origin.hpp>

#include "addresses.hpp"
#include "backend_state.hpp"
#include "reserved_address.hpp"
#include "web_process_extension.hpp"

#include <glib-unix.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

namespace moldura {

namespace gtk {

namespace {

// The profile's folder under base, created with mode 0700; for example base ~/.local/share with an
// empty profile name gives ~/.local/share/moldura.
std::string user_folder(const char* base, const std::string& profile_name)
{
    // An empty name would put the engine's files straight into the user's folder.
    GFreed<char> path(
        g_build_filename(base, profile_name.empty() ? "moldura" : profile_name.c_str(), nullptr));
    std::string folder = path.get();
    g_mkdir_with_parents(folder.c_str(), 0700);
    return folder;
}

void trust_certificates(WebKitWebContext* context, const std::vector<TrustedCertificate>& certificates)
{
    // A certificate that does not parse is warned about and skipped, and the rest are still
    // trusted. Each certificate is trusted only for the host named with it.
    for (const auto& trusted : certificates) {
        GError* error = nullptr;
        auto certificate = adopt_ref(g_tls_certificate_new_from_pem(trusted.pem.c_str(), -1, &error));
        if (!certificate) {
            g_warning("moldura: certificate for %s not read: %s", trusted.host.c_str(), error->message);
            g_error_free(error);
            continue;
        }
        webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), trusted.host.c_str());
    }
}

// One instantiation per signal, so the handler knows its signal without extra data. The source
// stays, so later signals are heard too; whether to end is left to the host.
template <int signal_number> gboolean on_signal(gpointer data)
{
    auto& state = *static_cast<BackendState*>(data);
    if (state.host && !state.tearing_down)
        state.host->ended_by_signal(signal_number);
    return G_SOURCE_CONTINUE;
}

// Whether the process was started with the signal ignored (nohup, a job started in the background), which it
// then keeps ignoring.
bool ignored_at_start(int signal_number)
{
    struct sigaction action { };
    // A null new action only reads the current disposition; nothing is changed.
    return sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

template <int signal_number> void end_on(BackendState& state)
{
    // A source here would replace SIG_IGN, so an ignored signal is left alone.
    if (!ignored_at_start(signal_number))
        state.signal_sources.push_back(g_unix_signal_add(signal_number, on_signal<signal_number>, &state));
}

// What a session ending, a terminal closing, Ctrl+C and a service manager send: heard on this thread, in the
// loop, so the host's exit and the teardown run as for any other exit.
void end_on_signals(BackendState& state)
{
    end_on<SIGTERM>(state);
    end_on<SIGINT>(state);
    end_on<SIGHUP>(state);
}

// Without their sources, the signals take their default action again.
void stop_ending_on_signals(BackendState& state)
{
    for (guint source : state.signal_sources)
        g_source_remove(source);
    // Cleared so that a later run of the loop adds fresh sources.
    state.signal_sources.clear();
}

bool well_formed(const Icon& icon)
{
    // Rows are packed RGBA without padding, so the buffer must be exactly width × height × 4
    // bytes: a 16×16 icon needs 1024. An icon with a zero side is refused.
    return icon.width != 0 && icon.height != 0
        && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4;
}

GRef<GdkPixbuf> pixbuf_of(const Icon& icon)
{
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the icon's vector.
    auto pixels = adopt_ref(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    return adopt_ref(gdk_pixbuf_new_from_bytes(
        pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height), int(icon.width * 4)));
}

// Every size given, so that the window manager, the task bar and the window switcher each take the one that
// fits instead of scaling one image; without sizes, the default icon alone.
void set_default_icons(const std::vector<Icon>& sizes, const std::optional<Icon>& icon)
{
    std::vector<GRef<GdkPixbuf>> pixbufs;
    auto add = [&pixbufs](const Icon& icon) {
        if (!well_formed(icon))
            return;
        if (auto pixbuf = pixbuf_of(icon))
            pixbufs.push_back(std::move(pixbuf));
    };
    for (const auto& size : sizes)
        add(size);
    // The single default icon is used only when none of the sizes was usable.
    if (pixbufs.empty() && icon)
        add(*icon);
    if (pixbufs.empty())
        return;
    // The list holds borrowed pointers to pixbufs that stay alive in the vector through the call;
    // g_list_free frees only its nodes.
    GList* list = nullptr;
    for (const auto& pixbuf : pixbufs)
        list = g_list_append(list, pixbuf.get());
    gtk_window_set_default_icon_list(list);
    g_list_free(list);
}

// Before the display opens: GDK names its windows' WM_CLASS, and on Wayland the application id, by the
// program name it finds then.
void set_program_name(const BackendSettings& settings)
{
    if (!settings.application_id.empty())
        g_set_prgname(settings.application_id.c_str());
    // GLib takes the name once a process and warns at a second call; a process may run the backend again.
    // Until a name is set, GLib answers with the program's own name, the very text it keeps for it.
    if (!settings.application_name.empty() && g_get_application_name() == g_get_prgname())
        g_set_application_name(settings.application_name.c_str());
}

// GDK's own class would be the program name with its first letter raised; a launcher's entry names the
// identifier as it is.
void set_program_class(const BackendSettings& settings)
{
    if (!settings.application_id.empty())
        gdk_set_program_class(settings.application_id.c_str());
}

int pixels(double logical)
{
    // Rounds halves away from zero: 799.5 logical pixels give 800.
    return int(std::lround(logical));
}

void set_size_limits(GtkWindow* window, const WindowOptions& options)
{
    GdkGeometry geometry {};
    int hints = 0;
    // Only the limits given produce hints; with no minimum and no maximum, no geometry hints are
    // set.
    if (options.min_width || options.min_height) {
        // -1 takes the window's own requisition for the side that has no limit.
        geometry.min_width = options.min_width ? pixels(*options.min_width) : -1;
        geometry.min_height = options.min_height ? pixels(*options.min_height) : -1;
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (options.max_width || options.max_height) {
        // A side without a maximum is capped only at G_MAXSHORT, so a limit on one side alone
        // still works.
        geometry.max_width = options.max_width ? pixels(*options.max_width) : G_MAXSHORT;
        geometry.max_height = options.max_height ? pixels(*options.max_height) : G_MAXSHORT;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints)
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
}

// What the window manager may offer for the window; X11 window managers read it from the window's hints.
void on_realize(GtkWidget* widget, gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    // Moving is always offered; maximizing is offered only when the window may also be resized.
    int functions = GDK_FUNC_MOVE;
    if (window->resizable)
        functions |= GDK_FUNC_RESIZE;
    if (window->minimizable)
        functions |= GDK_FUNC_MINIMIZE;
    if (window->maximizable && window->resizable)
        functions |= GDK_FUNC_MAXIMIZE;
    if (window->closable)
        functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(functions));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    // The host decides, and destroys the window itself when the close goes through.
    auto& backend = *window->backend;
    WindowId id = window->id;
    if (!window->gone && backend.host && !backend.tearing_down)
        backend.host->close_requested(id);
    // TRUE stops GTK's default handler from destroying the window, so it goes away only through
    // destroy().
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    // Erasing from the map below can drop the last owner; this reference keeps the window alive
    // until the handler returns.
    auto keep = window->shared_from_this();
    auto& backend = *window->backend;
    window->gone = true;
    // Navigations still held for the window are refused now, rather than waiting for the hold
    // timer.
    release_held_navigations(*window, false);
    // The handlers were connected with this raw pointer as data; disconnecting them keeps later
    // signals from reaching a freed window.
    g_signal_handlers_disconnect_by_data(window->view, window);
    g_signal_handlers_disconnect_by_data(window->content, window);
    g_signal_handlers_disconnect_by_data(window->window, window);
    window->accelerators.reset();
    backend.windows.erase(window->id);
    if (backend.host && !backend.tearing_down)
        backend.host->window_destroyed(window->id);
}

void on_cookie_written(GObject* manager, GAsyncResult* result, gpointer data)
{
    // Each write allocates one weak_ptr in set_cookie_impl and frees it here. A profile already
    // released by teardown still gets its failure logged, but no loads run.
    auto* weak = static_cast<std::weak_ptr<Profile>*>(data);
    auto profile = weak->lock();
    delete weak;
    GError* error = nullptr;
    if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error)) {
        g_warning("moldura: cookie not stored: %s", error->message);
        g_error_free(error);
    }
    // A load waits for every write counted before it. With two set_cookie calls and then a load,
    // the count is 2: the first completion brings it to 1 and returns, and the second brings it to
    // 0 and runs the load.
    if (!profile || --profile->pending_cookie_writes > 0)
        return;
    // A window closed while its load waited is skipped by find.
    auto loads = std::move(profile->waiting_loads);
    profile->waiting_loads.clear();
    for (auto& [id, address] : loads) {
        if (ProgramWindow* window = profile->backend->find(id))
            webkit_web_view_load_uri(window->view, address.c_str());
    }
}

SoupSameSitePolicy same_site_policy(SameSite same_site)
{
    switch (same_site) {
    case SameSite::None:
        return SOUP_SAME_SITE_POLICY_NONE;
    case SameSite::Lax:
        return SOUP_SAME_SITE_POLICY_LAX;
    case SameSite::Strict:
        return SOUP_SAME_SITE_POLICY_STRICT;
    }
    // A value outside the three named ones is treated as Lax.
    return SOUP_SAME_SITE_POLICY_LAX;
}

GRef<WebKitSettings> make_web_settings(const BackendSettings& settings, const WindowOptions& options)
{
    auto web = adopt_ref(webkit_settings_new());
    if (!settings.user_agent.empty())
        webkit_settings_set_user_agent(web.get(), settings.user_agent.c_str());
    // Otherwise the engine's own acceleration policy stays.
    if (!options.accelerated_compositing)
        webkit_settings_set_hardware_acceleration_policy(
            web.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return web;
}

void without_jit_compilers()
{
    // This process runs no page script: its JavaScript machine only reads and builds the channel's values,
    // and without the just-in-time compilers it starts none of their threads or code. The engine takes its
    // options only before its first machine, which a process that runs the loop again already has; the web
    // processes keep their own.
    static const bool set = [] {
        jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
        return true;
    }();
    static_cast<void>(set);
}

} // namespace

std::shared_ptr<Profile> make_profile(BackendState& backend, bool persistent)
{
    auto profile = std::make_shared<Profile>();
    profile->backend = &backend;
    GRef<WebKitWebsiteDataManager> data;
    std::string data_folder;
    if (persistent) {
        // Data and cache go to separate folders named after the profile; the ephemeral manager
        // stores nothing on disk.
        data_folder = user_folder(g_get_user_data_dir(), backend.settings.profile_name);
        std::string cache_folder = user_folder(g_get_user_cache_dir(), backend.settings.profile_name);
        data = adopt_ref(webkit_website_data_manager_new("base-data-directory", data_folder.c_str(),
            "base-cache-directory", cache_folder.c_str(), nullptr));
    } else {
        data = adopt_ref(webkit_website_data_manager_new_ephemeral());
    }
    profile->context = adopt_ref(webkit_web_context_new_with_website_data_manager(data.get()));
    WebKitWebContext* context = profile->context.get();
    // The 4.1 API leaves the web processes unconfined unless asked, and only before the first one starts.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    use_web_extension(context, backend.private_folder.path);
    if (persistent) {
        // The engine keeps cookies in memory unless told where to store them.
        GFreed<char> cookies(g_build_filename(data_folder.c_str(), "cookies.sqlite", nullptr));
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(data.get()), cookies.get(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    // Every profile gets the asset scheme, the reserved scheme, the download handler and the
    // trusted certificates, all tied to the same backend state.
    register_asset_scheme(backend, context);
    register_reserved_scheme(context);
    connect_downloads(backend, context);
    trust_certificates(context, backend.settings.trusted_certificates);
    return profile;
}

ProgramWindow* BackendState::find(WindowId id) const
{
    auto found = windows.find(id);
    // A window being destroyed counts as unknown, so every public operation on it returns false.
    if (found == windows.end() || found->second->gone)
        return nullptr;
    return found->second.get();
}

ProgramWindow* BackendState::find(WebKitWebView* view) const
{
    // A linear scan over every window, skipping those already gone.
    for (const auto& [id, window] : windows) {
        if (window->view == view && !window->gone)
            return window.get();
    }
    return nullptr;
}

ProgramWindow* BackendState::find_page(std::uint64_t page) const
{
    for (const auto& [id, window] : windows) {
        // Page ids come from the engine; a window whose view shows another page, or that is gone,
        // does not match.
        if (!window->gone && webkit_web_view_get_page_id(window->view) == page)
            return window.get();
    }
    return nullptr;
}

bool BackendState::is_plain_page(std::uint64_t page) const
{
    for (GtkWidget* window : plain_windows) {
        // A plain window holds its web view as its only child; a child of any other kind is
        // skipped.
        GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
        if (WEBKIT_IS_WEB_VIEW(view) && webkit_web_view_get_page_id(WEBKIT_WEB_VIEW(view)) == page)
            return true;
    }
    return false;
}

void BackendState::page_watched(std::uint64_t page)
{
    // The id is recorded even when no program window shows that page; held navigations are
    // released only for a program window.
    watched_pages.insert(page);
    if (ProgramWindow* window = find_page(page))
        release_held_navigations(*window, true);
}

std::shared_ptr<Profile> BackendState::incognito_profile()
{
    // Made on the first incognito window and shared by every later one until teardown.
    if (!ephemeral)
        ephemeral = make_profile(*this, false);
    return ephemeral;
}

void BackendState::load(ProgramWindow& window, const std::string& address)
{
    // While a write is pending the load is queued with the window's id and runs from
    // on_cookie_written.
    if (window.profile->pending_cookie_writes > 0) {
        window.profile->waiting_loads.emplace_back(window.id, address);
        return;
    }
    webkit_web_view_load_uri(window.view, address.c_str());
}

void BackendState::teardown()
{
    // Set first, so that handlers fired by the destruction below no longer call the host.
    tearing_down = true;
    // Loops over a copy, so the loop does not depend on the set staying unchanged while windows
    // are destroyed.
    for (GtkWidget* window : std::set<GtkWidget*>(plain_windows))
        gtk_widget_destroy(window);
    // A copy, because on_destroy erases each window from the map while the loop runs.
    auto open = windows;
    for (auto& [id, window] : open) {
        if (!window->gone)
            gtk_widget_destroy(window->window);
    }
    windows.clear();
    cancel_downloads(*this);
    for (auto* profile : { &persistent, &ephemeral }) {
        if (!*profile)
            continue;
        // Removes the handlers connected with this state as data, such as the download handler,
        // before the context is dropped.
        g_signal_handlers_disconnect_by_data((*profile)->context.get(), this);
        (*profile)->context.reset();
        profile->reset();
    }
    navigation_gate.reset();
    reserved_filter.reset();
    release_private_folder(private_folder);
    // With no host, any request of the asset scheme that still arrives is answered as missing.
    host = nullptr;
}

} // namespace gtk

GtkBackend::GtkBackend(std::vector<TrustedCertificate> also_trusted)
    : state_(std::make_unique<gtk::BackendState>())
    , also_trusted_(std::move(also_trusted))
{
}

GtkBackend::~GtkBackend()
{
    // Closing the gate on destruction stops anything posted from then on from being accepted.
    state_->gate->close();
}

void GtkBackend::run(BackendHost& host, const BackendSettings& settings)
{
    auto& state = *state_;
    // A backend runs once: a second call returns at once.
    if (state.started)
        return;
    state.started = true;
    gtk::without_jit_compilers();
    // quit() before run() closed the gate: pending posts are dropped and the display is never
    // opened.
    if (state.gate->closed()) {
        state.gate->drop_pending();
        return;
    }
    gtk::set_program_name(settings);
    // Returns false when the display cannot be opened.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("moldura: the display cannot be opened\n", stderr);
        state.gate->close();
        state.gate->drop_pending();
        return;
    }
    state.host = &host;
    state.settings = settings;
    // The backend's copy of the settings gets the extra certificates; the host's settings are left
    // as they were.
    state.settings.trusted_certificates.insert(
        state.settings.trusted_certificates.end(), also_trusted_.begin(), also_trusted_.end());
    gtk::set_program_class(settings);
    gtk::set_default_icons(settings.window_icons, settings.default_window_icon);
    // Without its extension no web view could keep the channel's sources reserved or ask before a main-frame
    // navigation: the backend does not start.
    auto folder = gtk::make_private_folder();
    if (folder) {
        state.private_folder = *folder;
        state.navigation_gate = gtk::NavigationGate::listen(state, gtk::gate_socket_path(folder->path));
        state.reserved_filter = gtk::compile_reserved_filter(folder->path);
    }
    if (!state.navigation_gate || !state.reserved_filter) {
        std::fputs("moldura: the web process extension cannot be set up: no private folder where it may be "
                   "loaded from, or no navigation gate\n",
            stderr);
        state.gate->close();
        state.teardown();
        state.gate->drop_pending();
        return;
    }
    state.gate->bind_to_current_thread();
    // Made after the private folder, whose path make_profile hands to the web process extension.
    state.persistent = gtk::make_profile(state, true);
    // Ahead of anything posted before run(): the host hears first that the loop runs.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) {
            auto& state = *static_cast<gtk::BackendState*>(data);
            // Skipped when quit() came before the loop got this far.
            if (state.host && !state.gate->closed())
                state.host->loop_ready();
            return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    // Installed just before the loop, so a signal arriving earlier still takes its default action.
    gtk::end_on_signals(state);
    state.running = true;
    gtk_main();
    state.running = false;
    // After the loop the gate closes first, then the teardown runs and the signal sources are
    // removed, and finally pending posts are dropped.
    state.gate->close();
    // A signal during the teardown waits, and goes unheard with the sources: the program is ending already.
    state.teardown();
    gtk::stop_ending_on_signals(state);
    state.gate->drop_pending();
}

void GtkBackend::quit()
{
    state_->gate->close();
    // Before the loop runs, closing the gate is enough: run() checks it and returns early.
    if (state_->running)
        gtk_main_quit();
}

bool GtkBackend::post(std::function<void()> function)
{
    return state_->gate->post(std::move(function));
}

bool GtkBackend::is_ui_thread() const
{
    return state_->gate->is_ui_thread();
}

std::expected<WindowId, std::string> GtkBackend::create_window_impl(const WindowOptions& options)
{
    auto& state = *state_;
    // The persistent profile exists only once run() has set things up, and tearing_down is set
    // from the start of teardown; outside that span, windows cannot be made.
    if (!state.persistent || state.tearing_down)
        return std::unexpected(std::string("the event loop is not running"));

    auto window = std::make_shared<gtk::ProgramWindow>();
    window->backend = &state;
    // Ids start at 1 and are not reused within one backend.
    window->id = state.next_window++;
    window->profile = options.incognito ? state.incognito_profile() : state.persistent;
    window->callbacks = options.callbacks;
    window->zoom_hotkeys = options.zoom_hotkeys_enabled;
    window->resizable = options.resizable;
    window->minimizable = options.minimizable;
    window->maximizable = options.maximizable;
    window->closable = options.closable;
    window->max_address_length = options.max_address_length;
    window->max_page_windows = options.max_page_windows;
    window->refused_site_interval_ms = options.refused_site_interval_ms;

    auto content = adopt_ref(webkit_user_content_manager_new());
    // Every view's content carries the reserved filter.
    webkit_user_content_manager_add_filter(content.get(), state.reserved_filter.get());
    for (const auto& script : options.init_scripts) {
        // Each init script is injected at document start, into the top frame alone or into every
        // frame as the script asks.
        auto user_script = adopt_ref(webkit_user_script_new(script.source.c_str(),
            script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                   : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(content.get(), user_script.get());
    }
    auto web_settings = gtk::make_web_settings(state.settings, options);
    window->view
        = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", window->profile->context.get(),
            "user-content-manager", content.get(), "settings", web_settings.get(), nullptr));
    window->content = content.get();

    GtkWindow* native = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    window->window = GTK_WIDGET(native);
    window->accelerators = adopt_ref(gtk_accel_group_new());
    gtk_window_add_accel_group(native, window->accelerators.get());
    window->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(window->box), GTK_WIDGET(window->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(native), window->box);

    // The label becomes the window's role, which window managers can use to tell windows apart.
    if (!options.label.empty())
        gtk_window_set_role(native, options.label.c_str());
    gtk_window_set_title(native, options.title.c_str());
    gtk_window_set_default_size(native, gtk::pixels(options.width), gtk::pixels(options.height));
    gtk::set_size_limits(native, options);
    gtk_window_set_resizable(native, options.resizable);
    gtk_window_set_decorated(native, options.decorations);
    gtk_window_set_deletable(native, options.closable);
    gtk_window_set_skip_taskbar_hint(native, options.skip_taskbar);
    gtk_window_set_keep_above(native, options.always_on_top);
    gtk_window_set_focus_on_map(native, options.focus);
    if (options.center)
        gtk_window_set_position(native, GTK_WIN_POS_CENTER);
    if (options.transparent) {
        // The RGBA visual is used only when the screen has one; the page background is cleared
        // either way.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window->window)))
            gtk_widget_set_visual(window->window, visual);
        gtk_widget_set_app_paintable(window->window, TRUE);
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(window->view, &clear);
    }
    if (options.maximized)
        gtk_window_maximize(native);
    if (options.fullscreen)
        gtk_window_fullscreen(native);

    // Added to the map before its signals are connected and before any load, so handlers fired
    // from then on can find the window.
    state.windows.emplace(window->id, window);
    g_signal_connect(native, "realize", G_CALLBACK(gtk::on_realize), window.get());
    g_signal_connect(native, "delete-event", G_CALLBACK(gtk::on_delete), window.get());
    g_signal_connect(native, "destroy", G_CALLBACK(gtk::on_destroy), window.get());
    gtk::connect_web_view_events(*window);
    gtk::connect_page_channel(*window);
    gtk::rebuild_menu_bar(*window);

    // May be deferred while the window's profile still has cookie writes pending.
    if (!options.url.empty())
        state.load(*window, page_address(options.url));
    // Shows the box with the view and any menu bar; the toplevel itself is shown only when visible
    // is asked for.
    gtk_widget_show_all(window->box);
    if (options.visible) {
        gtk_widget_show(window->window);
        if (options.focus)
            gtk_window_present(native);
    }
    return window->id;
}

bool GtkBackend::show(WindowId id)
{
    auto* window = state_->find(id);
    if (!window)
        return false;
    gtk_widget_show(window->window);
    return true;
}

bool GtkBackend::hide(WindowId id)
{
    auto* window = state_->find(id);
    if (!window)
        return false;
    gtk_widget_hide(window->window);
    return true;
}

bool GtkBackend::unminimize(WindowId id)
{
    auto* window = state_->find(id);
    if (!window)
        return false;
    gtk_window_deiconify(GTK_WINDOW(window->window));
    return true;
}

bool GtkBackend::focus(WindowId id)
{
    auto* window = state_->find(id);
    if (!window)
        return false;
    gtk_window_present(GTK_WINDOW(window->window));
    return true;
}

bool GtkBackend::destroy(WindowId id)
{
    auto* window = state_->find(id);
    if (!window)
        return false;
    // Destruction runs on_destroy, which erases the window and tells the host.
    gtk_widget_destroy(window->window);
    return true;
}

void GtkBackend::set_menu(const std::vector<Menu>& menus)
{
    // Kept, so that windows created later are built with the same menu bar.
    state_->menus = menus;
    for (auto& [id, window] : state_->windows) {
        if (!window->gone)
            gtk::rebuild_menu_bar(*window);
    }
}

std::optional<std::string> GtkBackend::current_url(WindowId id)
{
    auto* window = state_->find(id);
    if (!window)
        return std::nullopt;
    const char* uri = webkit_web_view_get_uri(window->view);
    // While a refused load ends, the engine names the refusal's address; the window still shows its page.
    if (uri && gtk::refused_navigation == uri) {
        WebKitBackForwardListItem* shown
            = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(window->view));
        // With no current history item, the address is reported as empty.
        uri = shown ? webkit_back_forward_list_item_get_uri(shown) : nullptr;
    }
    return std::string(uri ? uri : "");
}

bool GtkBackend::load_url_impl(WindowId id, const std::string& url)
{
    auto* window = state_->find(id);
    if (!window)
        return false;
    state_->load(*window, page_address(url));
    return true;
}

bool GtkBackend::evaluate_script(WindowId id, const std::string& script)
{
    auto* window = state_->find(id);
    if (!window)
        return false;
    // No result callback is given: true means only that the script was handed to the view, not
    // that it ran.
    webkit_web_view_evaluate_javascript(
        window->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    return true;
}

bool GtkBackend::set_cookie_impl(WindowId id, const Cookie& cookie)
{
    auto* window = state_->find(id);
    if (!window)
        return false;
    // No expiry: a session cookie.
    SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
        cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
    soup_cookie_set_secure(soup, cookie.secure);
    soup_cookie_set_http_only(soup, cookie.http_only);
    soup_cookie_set_same_site_policy(soup, gtk::same_site_policy(cookie.same_site));
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(window->profile->context.get()));
    // Counted before the write starts, so a load asked for in the meantime waits for it.
    ++window->profile->pending_cookie_writes;
    webkit_cookie_manager_add_cookie(
        manager, soup, nullptr, gtk::on_cookie_written, new std::weak_ptr<gtk::Profile>(window->profile));
    soup_cookie_free(soup);
    return true;
}

GtkWindow* GtkBackend::native_window(WindowId id) const
{
    auto* window = state_->find(id);
    return window ? GTK_WINDOW(window->window) : nullptr;
}

WebKitWebView* GtkBackend::native_view(WindowId id) const
{
    auto* window = state_->find(id);
    return window ? window->view : nullptr;
}

std::unique_ptr<Backend> make_gtk_backend()
{
    // A backend with no extra trusted certificates.
    return std::make_unique<GtkBackend>();
}

} // namespace moldura
