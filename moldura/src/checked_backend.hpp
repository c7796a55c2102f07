#pragma once

// The one front of every window system: each argument rule is checked here, once, and only a call that passes
// reaches the backend, so the in-memory backend of the tests refuses exactly what the real one refuses.

#include <moldura/backend.hpp>

#include <functional>
#include <memory>
#include <string_view>

namespace moldura {

class CheckedBackend final : public Backend {
public:
    // label_in_use tells whether a live window carries the label already; it is asked on the user-interface
    // thread.
    CheckedBackend(
        std::unique_ptr<Backend> backend, std::function<bool(std::string_view label)> label_in_use);

    void run(BackendHost&, const BackendSettings&) override;
    void quit() override;
    bool post(std::function<void()>) override;
    bool is_ui_thread() const override;

    // Refuses a window without a label, with the label of a live window, without an address, or whose sizes
    // are not positive pixel counts with each least size at most the largest.
    std::expected<WindowId, std::string> create_window(const WindowOptions&) override;
    bool show(WindowId) override;
    bool hide(WindowId) override;
    bool unminimize(WindowId) override;
    bool focus(WindowId) override;
    bool destroy(WindowId) override;
    void set_menu(const std::vector<Menu>&) override;

    std::optional<std::string> current_url(WindowId) override;
    // Refuses an empty address.
    bool load_url(WindowId, const std::string& url) override;
    bool evaluate_script(WindowId, const std::string& script) override;
    // Refuses a cookie without a name or without a domain.
    bool set_cookie(WindowId, const Cookie&) override;

private:
    std::unique_ptr<Backend> backend_;
    std::function<bool(std::string_view)> label_in_use_;
};

} // namespace moldura
