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

std::optional<std::string_view> Url::password() const
{
    if (password_.empty())
        return std::nullopt;
    return password_;
}

std::string Url::path() const
{
    if (opaque_path_)
        return *opaque_path_;
    std::string serialized;
    for (const auto& segment : path_) {
        serialized += '/';
        serialized += segment;
    }
    return serialized;
}

std::optional<std::string_view> Url::query() const
{
    if (!query_)
        return std::nullopt;
    return *query_;
}

std::optional<std::string_view> Url::fragment() const
{
    if (!fragment_)
        return std::nullopt;
    return *fragment_;
}

// A blob URL takes the origin of the URL its path holds, when that is an http or https URL.
Origin Url::origin() const
{
    if (scheme_ == "blob") {
        auto inner = parse(path());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
            return inner->origin();
        return Origin::opaque();
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp")
        return Origin::tuple(scheme_, host_.value_or(""), port_);
    return Origin::opaque();
}

std::string Url::protocol() const
{
    return scheme_ + ":";
}

std::string Url::host_and_port() const
{
    if (!port_)
        return hostname();
    return hostname() + ":" + std::to_string(*port_);
}

std::string Url::hostname() const
{
    return host_.value_or("");
}

std::string Url::port_text() const
{
    return port_ ? std::to_string(*port_) : "";
}

std::string Url::search() const
{
    if (!query_ || query_->empty())
        return "";
    return "?" + *query_;
}

std::string Url::hash() const
{
    if (!fragment_ || fragment_->empty())
        return "";
    return "#" + *fragment_;
}

} // namespace moldura
