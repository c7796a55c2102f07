#pragma once

// URLs as the WHATWG URL Standard parses them: an input, read against an optional base, becomes a URL record
// or nothing. Only UTF-8 is spoken; an input that is not UTF-8 is read with replacement characters, as a
// browser reads such bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moldura {

// The origin of a URL: a tuple of scheme, host and port, or opaque. Two opaque origins are never the same
// origin, so an opaque origin is best compared by what it is not.
class Origin {
public:
    static Origin opaque() { return Origin {}; }
    static Origin tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port);

    bool is_opaque() const { return opaque_; }
    std::string_view scheme() const { return scheme_; }
    std::string_view host() const { return host_; }
    std::optional<std::uint16_t> port() const { return port_; }

    // The ASCII serialisation: scheme, "://", host, and ":" with the port when there is one; "null" when
    // opaque.
    std::string serialize() const;

private:
    bool opaque_ = true;
    std::string scheme_;
    std::string host_;
    std::optional<std::uint16_t> port_;
};

class Url {
public:
    // The basic URL parser of the Standard. A failure yields no URL.
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

    // Always lower case.
    std::string_view scheme() const { return view(0, scheme_end_); }
    // Empty when there is none.
    std::string_view username() const;
    // Absent, or a non-empty text: an empty password is dropped.
    std::optional<std::string_view> password() const;
    // Absent, or the host's serialisation: a domain of a special scheme lower-cased and in ASCII, "[...]"
    // around an IPv6 address, an opaque host as written (percent-encoded), or the empty host. Like the other
    // views, it points into href().
    std::optional<std::string_view> host() const
    {
        if (!has_host_)
            return std::nullopt;
        return view(host_start_, host_end_);
    }
    // Absent when none is written and when the written port is the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // The path alone, serialised: its percent-escapes stay as they stand. Like the other views, it points
    // into href().
    std::string_view path() const { return view(path_start_, path_end()); }
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;
    // The serialisation of the whole URL.
    const std::string& href() const { return href_; }
    Origin origin() const;

    bool is_special() const { return special_; }
    bool has_opaque_path() const { return opaque_path_; }

    // The getters of the Standard's URL class, as the Web Platform Tests name them: "" stands for absent, and
    // the punctuation that introduces a component is part of it.
    std::string protocol() const;
    std::string host_and_port() const;
    std::string hostname() const;
    std::string port_text() const;
    std::string pathname() const { return std::string(path()); }
    std::string search() const;
    std::string hash() const;

private:
    friend class UrlParser;

    static constexpr std::size_t absent = std::string::npos;

    std::string_view view(std::size_t begin, std::size_t end) const
    {
        return std::string_view(href_).substr(begin, end - begin);
    }
    std::size_t path_end() const
    {
        if (query_start_ != absent)
            return query_start_;
        return fragment_start_ != absent ? fragment_start_ : href_.size();
    }

    // The serialisation, and where each component stands in it:
    // scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query] ["#" fragment]
    std::string href_;
    std::size_t scheme_end_ = 0; // the ":"
    std::size_t username_end_ = 0; // the ":" before the password, the "@", or the host's start
    std::size_t host_start_ = 0;
    std::size_t host_end_ = 0; // the ":" before the port, or the path's start
    std::size_t path_start_ = 0;
    std::size_t query_start_ = absent; // the "?"
    std::size_t fragment_start_ = absent; // the "#"
    std::optional<std::uint16_t> port_;
    bool special_ = false;
    bool has_host_ = false;
    bool opaque_path_ = false;
};

} // namespace moldura
