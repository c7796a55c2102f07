/*
 * Argument checks at the Backend base: create_window, load_url and set_cookie refuse bad arguments
 * themselves and pass only calls that pass to the matching _impl method.
 */
#include <moldura/backend.hpp>
#include <moldura/expected.hpp>

#include <cmath>

namespace moldura {

namespace {

// A size is usable only if it is finite and above zero, so NaN, infinity, 0 and -5 all fail.
bool valid_length(double pixels)
{
    return std::isfinite(pixels) && pixels > 0;
}

// An absent limit means no limit and passes; a present one must be a usable length.
bool valid_limit(const std::optional<double>& pixels)
{
    return !pixels || valid_length(*pixels);
}

bool ordered(const std::optional<double>& least, const std::optional<double>& largest)
{
    return !least || !largest || *least <= *largest;
}

// The checks run in the order label, address, sizes, ordering, so the first rule that fails
// supplies the error text.
std::expected<void, std::string> check_window(const WindowOptions& options)
{
    if (options.label.empty())
        return std::unexpected(std::string("a window needs a label"));
    if (options.url.empty())
        return std::unexpected("the window " + options.label + " needs an address");
    if (!valid_length(options.width) || !valid_length(options.height) || !valid_limit(options.min_width)
        || !valid_limit(options.min_height) || !valid_limit(options.max_width)
        || !valid_limit(options.max_height))
        return std::unexpected("the sizes of the window " + options.label + " must be positive pixel counts");
    if (!ordered(options.min_width, options.max_width) || !ordered(options.min_height, options.max_height))
        return std::unexpected("the least size of the window " + options.label + " exceeds its largest");
    return {};
}

} // namespace

std::expected<WindowId, std::string> Backend::create_window(const WindowOptions& options)
{
    // Options that fail a check never reach create_window_impl.
    if (auto checked = check_window(options); !checked)
        return failure_of(checked);
    return create_window_impl(options);
}

bool Backend::load_url(WindowId id, const std::string& url)
{
    if (url.empty())
        return false;
    return load_url_impl(id, url);
}

bool Backend::set_cookie(WindowId id, const Cookie& cookie)
{
    if (cookie.name.empty() || cookie.domain.empty())
        return false;
    return set_cookie_impl(id, cookie);
}

} // namespace moldura
