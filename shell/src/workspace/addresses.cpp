/*
 * Answers each address predicate from the parsed URL alone (origin, credentials, port and path),
 * compared against the path lists and the service origin.
 */
#include "addresses.hpp"

#include <moldura/local_origin.hpp>

#include <algorithm>
#include <span>

namespace sorvi_desktop {
namespace {

bool is_one_of(std::span<const std::string_view> paths, std::string_view path)
{
    return std::ranges::find(paths, path) != paths.end();
}

bool has_credentials(const moldura::Url& url)
{
    // A password counts whenever present, even empty; a user name counts only when non-empty.
    return !url.username().empty() || url.password();
}

} // namespace

bool is_local_blank_page(const moldura::Url& url)
{
    return moldura::is_local_application_origin(url) && !has_credentials(url) && !url.port()
        && url.path() == BLANK_PAGE_PATH;
}

bool is_workspace_page(const moldura::Url& url, std::string_view service_origin)
{
    return is_same_origin_as_service(url, service_origin) && !has_credentials(url)
        && is_one_of(WORKSPACE_PAGE_PATHS, url.path());
}

bool is_same_origin_as_service(const moldura::Url& url, std::string_view service_origin)
{
    // The whole origin string is compared, so scheme, host and any non-default port must all
    // match.
    return url.origin().serialize() == service_origin;
}

bool opens_in_system_browser(const moldura::Url& url, std::string_view service_origin)
{
    if (url.scheme() != "https")
        return false;
    if (!url.host())
        return false;
    if (has_credentials(url))
        return false;
    if (url.port())
        return false;
    // For example, the service's own /conta goes to the browser, while any other path on the
    // service's origin returns false.
    return !is_same_origin_as_service(url, service_origin) || is_one_of(ENTRY_PATHS, url.path());
}

bool is_document_url(const moldura::Url& url, std::string_view service_origin)
{
    return is_same_origin_as_service(url, service_origin) && !has_credentials(url)
        && is_one_of(DOCUMENT_PATHS, url.path());
}

} // namespace sorvi_desktop
