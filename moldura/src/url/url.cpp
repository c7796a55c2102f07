/*
 * Url keeps its whole serialized form in href_ and answers each getter by slicing it between
 * stored offsets, with absent marking a missing query or fragment. The web-facing getters such as
 * protocol, search and hash build their text from those slices and the port. Origin is either
 * opaque, serialized as "null", or a scheme, host and optional port tuple.
 */
#include <moldura/url.hpp>

namespace moldura {

Origin Origin::tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port)
{
    Origin origin;
    origin.opaque_ = false;
    origin.scheme_ = std::move(scheme);
    origin.host_ = std::move(host);
    origin.port_ = port;
    return origin;
}

std::string Origin::serialize() const
{
    if (opaque_)
        return "null";
    std::string serialized = scheme_ + "://" + host_;
    if (port_)
        serialized += ":" + std::to_string(*port_);
    return serialized;
}

std::string_view Url::username() const
{
    if (!has_host_)
        return {};
    // scheme_end_ is the index of the scheme's ":", so the user name starts past "://".
    return view(scheme_end_ + 3, username_end_);
}

// With a password the user name ends at its ":"; the user information, when there is any, ends with "@".
std::optional<std::string_view> Url::password() const
{
    if (!has_host_ || username_end_ + 1 >= host_start_)
        return std::nullopt;
    return view(username_end_ + 1, host_start_ - 1);
}

std::optional<std::string_view> Url::query() const
{
    if (query_start_ == absent)
        return std::nullopt;
    // The query ends at the "#" or, without a fragment, at the end of href_.
    return view(query_start_ + 1, fragment_start_ != absent ? fragment_start_ : href_.size());
}

std::optional<std::string_view> Url::fragment() const
{
    if (fragment_start_ == absent)
        return std::nullopt;
    return view(fragment_start_ + 1, href_.size());
}

// A blob URL takes the origin of the URL its path holds, when that is an http or https URL.
Origin Url::origin() const
{
    auto scheme = this->scheme();
    if (scheme == "blob") {
        auto inner = parse(path());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
            return inner->origin();
        return Origin::opaque();
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
        return Origin::tuple(std::string(scheme), std::string(host().value_or("")), port_);
    return Origin::opaque();
}

std::string Url::protocol() const
{
    return std::string(view(0, scheme_end_ + 1));
}

std::string Url::host_and_port() const
{
    if (!port_)
        return hostname();
    return hostname() + ":" + std::to_string(*port_);
}

std::string Url::hostname() const
{
    return std::string(host().value_or(""));
}

std::string Url::port_text() const
{
    return port_ ? std::to_string(*port_) : "";
}

std::string Url::search() const
{
    auto query = this->query();
    // An empty query gives "" just as a missing one does; otherwise the "?" is kept.
    if (!query || query->empty())
        return "";
    return std::string(view(query_start_, query_start_ + 1 + query->size()));
}

std::string Url::hash() const
{
    // A fragment that is only "#" gives "", as a missing one does.
    if (fragment_start_ == absent || fragment_start_ + 1 == href_.size())
        return "";
    return std::string(view(fragment_start_, href_.size()));
}

} // namespace moldura
