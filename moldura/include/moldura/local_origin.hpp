#pragma once

// The local application origin: where the shell serves its embedded pages, in the two forms a web view may
// report them.

#include <moldura/url.hpp>

#include <string_view>

namespace moldura {

inline constexpr std::string_view LOCAL_SCHEME = "moldura";
inline constexpr std::string_view LOCAL_HOST = "localhost";
inline constexpr std::string_view LOCAL_HTTP_HOST = "moldura.localhost";

// Scheme and host only: port, credentials, path, query and fragment are not looked at.
inline bool is_local_application_origin(const Url& url)
{
    if (!url.host())
        return false;
    if (url.scheme() == LOCAL_SCHEME)
        return *url.host() == LOCAL_HOST;
    if (url.scheme() == "http")
        return *url.host() == LOCAL_HTTP_HOST;
    return false;
}

} // namespace moldura
