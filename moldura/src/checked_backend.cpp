/*
 * Wraps another Backend and forwards every call to it. Only create_window, load_url and set_cookie
 * check their arguments before forwarding. create_window applies the same size rules as the base
 * and also refuses a label that a live window already carries, which it learns from the
 * label_in_use callback given at construction. load_url refuses an empty address and set_cookie
 * refuses a cookie missing its name or domain; each returns false without calling the wrapped
 * backend.
 */
#include "checked_backend.hpp"

#include <cmath>

namespace moldura {

namespace {

bool valid_length(double pixels)
{
    return std::isfinite(pixels) && pixels > 0;
}

bool valid_limit(const std::optional<double>& pixels)
{
    return !pixels || valid_length(*pixels);
}

// If either limit is absent there is nothing to compare. With both present, min_width 800 and
// max_width 600 fail, while 600 and 600 pass.
bool ordered(const std::optional<double>& least, const std::optional<double>& largest)
{
    return !least || !largest || *least <= *largest;
}

// Emptiness is checked before label_in_use, so an empty label reports the missing label rather
// than a clash.
std::expected<void, std::string> check_window(const WindowOptions& options, bool label_in_use)
{
    if (options.label.empty())
        return std::unexpected(std::string("a window needs a label"));
    if (label_in_use)
        return std::unexpected("a window labelled " + options.label + " exists already");
    if (options.url.empty())
        return std::unexpected("the window " + options.label + " needs an address");
    // Sizes are checked before their order, so a negative min_width reports the positive-count
    // rule, not the ordering one.
    if (!valid_length(options.width) || !valid_length(options.height) || !valid_limit(options.min_width)
        || !valid_limit(options.min_height) || !valid_limit(options.max_width)
        || !valid_limit(options.max_height))
        return std::unexpected("the sizes of the window " + options.label + " must be positive pixel counts");
    if (!ordered(options.min_width, options.max_width) || !ordered(options.min_height, options.max_height))
        return std::unexpected("the least size of the window " + options.label + " exceeds its largest");
    return {};
}

} // namespace

CheckedBackend::CheckedBackend(
    std::unique_ptr<Backend> backend, std::function<bool(std::string_view label)> label_in_use)
    : backend_(std::move(backend))
    , label_in_use_(std::move(label_in_use))
{
}

void CheckedBackend::run(BackendHost& host, const BackendSettings& settings)
{
    backend_->run(host, settings);
}

void CheckedBackend::quit()
{
    backend_->quit();
}

bool CheckedBackend::post(std::function<void()> fn)
{
    return backend_->post(std::move(fn));
}

bool CheckedBackend::is_ui_thread() const
{
    return backend_->is_ui_thread();
}

std::expected<WindowId, std::string> CheckedBackend::create_window(const WindowOptions& options)
{
    // label_in_use_ is called for every request, even one with an empty label, before any other
    // rule is checked. Its answer counts only once the label is known to be non-empty.
    if (auto checked = check_window(options, label_in_use_(options.label)); !checked)
        return std::unexpected(checked.error());
    return backend_->create_window(options);
}

bool CheckedBackend::show(WindowId id)
{
    return backend_->show(id);
}

bool CheckedBackend::hide(WindowId id)
{
    return backend_->hide(id);
}

bool CheckedBackend::unminimize(WindowId id)
{
    return backend_->unminimize(id);
}

bool CheckedBackend::focus(WindowId id)
{
    return backend_->focus(id);
}

bool CheckedBackend::destroy(WindowId id)
{
    return backend_->destroy(id);
}

void CheckedBackend::set_menu(const std::vector<Menu>& menus)
{
    backend_->set_menu(menus);
}

std::optional<std::string> CheckedBackend::current_url(WindowId id)
{
    return backend_->current_url(id);
}

bool CheckedBackend::load_url(WindowId id, const std::string& url)
{
    if (url.empty())
        return false;
    return backend_->load_url(id, url);
}

bool CheckedBackend::evaluate_script(WindowId id, const std::string& script)
{
    return backend_->evaluate_script(id, script);
}

bool CheckedBackend::set_cookie(WindowId id, const Cookie& cookie)
{
    if (cookie.name.empty() || cookie.domain.empty())
        return false;
    return backend_->set_cookie(id, cookie);
}

} // namespace moldura
