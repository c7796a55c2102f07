#pragma once

// The GTK 3 + WebKitGTK 4.1 backend: every program window is a GtkWindow holding one WebKitWebView, all of
// them sharing one web context whose profile persists under the user's data and cache folders.

#include <moldura/backend.hpp>

#include <memory>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace moldura {

namespace gtk {
class BackendState;
}

class GtkBackend final : public Backend {
public:
    // Certificates trusted beside those of the settings the application hands in: for a test's own servers.
    explicit GtkBackend(std::vector<TrustedCertificate> also_trusted = {});
    ~GtkBackend() override;
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    // Windows still open when the loop ends are destroyed without a window_destroyed notice.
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

    // The native parts of a program window, for platform code and tests; nullptr for an unknown window.
    GtkWindow* native_window(WindowId) const;
    WebKitWebView* native_view(WindowId) const;

private:
    // Backend
    std::expected<WindowId, std::string> create_window_impl(const WindowOptions&) override;
    bool load_url_impl(WindowId, const std::string& url) override;
    bool set_cookie_impl(WindowId, const Cookie&) override;

    std::unique_ptr<gtk::BackendState> state_;
    std::vector<TrustedCertificate> also_trusted_;
};

std::unique_ptr<Backend> make_gtk_backend();

} // namespace moldura
