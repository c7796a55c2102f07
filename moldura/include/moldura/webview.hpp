#pragma once

// What a window and its web view are made of: the options a window is built from, the callbacks its web view
// reports to, and the values those callbacks see. Shared by the application layer and every backend.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moldura {

using WindowId = std::uint64_t;

enum class SameSite { None, Lax, Strict };

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path = "/";
    bool secure = false;
    bool http_only = false;
    SameSite same_site = SameSite::Lax;
};

struct InitScript {
    std::string source;
    bool main_frame_only = true;
};

enum class PageLoad { Started, Finished };

enum class NewWindowAnswer { Allow, Deny };

struct DownloadNotice {
    enum class Kind { Requested, Finished };
    Kind kind = Kind::Requested;
    std::string url;
    std::string destination;
    bool success = false;
};

// Every callback runs on the user-interface thread, inside the event that raised it.
struct WebViewCallbacks {
    // true lets the navigation go ahead.
    std::function<bool(const std::string& url)> navigation;
    std::function<NewWindowAnswer(const std::string& url)> new_window;
    // Asked once when a download is requested (true lets it start) and once when it has finished (answer
    // ignored).
    std::function<bool(const DownloadNotice&)> download;
    std::function<void(PageLoad, const std::string& url)> page_load;
    // true grants the permission; a missing callback denies it.
    std::function<bool(const std::string& kind)> permission_request;
};

// The window's on and off settings with their defaults, in their order in WindowOptions. The configuration
// compiler reads the same list (a flag's key in the configuration file is its name in camel case), so a flag
// is named here and nowhere else.
#define MOLDURA_WINDOW_FLAGS(FLAG)                                                                           \
    FLAG(create, true)                                                                                       \
    FLAG(visible, true)                                                                                      \
    FLAG(focus, true)                                                                                        \
    FLAG(center, false)                                                                                      \
    FLAG(resizable, true)                                                                                    \
    FLAG(maximizable, true)                                                                                  \
    FLAG(minimizable, true)                                                                                  \
    FLAG(closable, true)                                                                                     \
    FLAG(decorations, true)                                                                                  \
    FLAG(always_on_top, false)                                                                               \
    FLAG(skip_taskbar, false)                                                                                \
    FLAG(fullscreen, false)                                                                                  \
    FLAG(maximized, false)                                                                                   \
    FLAG(transparent, false)                                                                                 \
    FLAG(incognito, false)                                                                                   \
    FLAG(zoom_hotkeys_enabled, false)                                                                        \
    FLAG(drag_drop_enabled, true)

struct WindowOptions {
    std::string label;
    // A page name of the local application origin ("index.html") or an absolute address.
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
#define MOLDURA_WINDOW_FLAG_MEMBER(name, default_value) bool name = default_value;
    MOLDURA_WINDOW_FLAGS(MOLDURA_WINDOW_FLAG_MEMBER)
#undef MOLDURA_WINDOW_FLAG_MEMBER
    // Off for a window whose pages are plain documents: drawn without the compositor, its web process keeps
    // no layer tree and no GL buffers, which cost even a small page tens of megabytes. Set by the program,
    // not by its configuration.
    bool accelerated_compositing = true;
    // What the window's pages may ask of the engine, whatever the page: the longest address a navigation or a
    // new window may have, and how many windows of the pages' own may be open at once. A page gets at most
    // one new window per user activation. Beyond these a request is refused quietly.
    std::size_t max_address_length = 2 * 1024 * 1024;
    std::size_t max_page_windows = 4;
    // Once the navigation callback has refused a page's navigation to another site (where a program may hand
    // it to another one), the page's next such navigation is put to it only after a new user activation or
    // once this many milliseconds have passed; until then they are refused quietly. 0 puts every one to it.
    unsigned refused_site_interval_ms = 3000;
    std::vector<InitScript> init_scripts;
    WebViewCallbacks callbacks;
};

// Rows top to bottom, four bytes a pixel: red, green, blue, alpha.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct MenuItem {
    std::string id;
    std::string text;
    std::string accelerator; // "CmdOrCtrl+Q" form; empty for none
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

} // namespace moldura
