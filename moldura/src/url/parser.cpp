// The basic URL parser of the Standard, state by state, without the state override (no setters use it) and
// with UTF-8 as the only encoding. The parser walks the bytes of UTF-8 text: every state tests only ASCII
// code points, and percent-encoding a code point is percent-encoding its bytes, so a byte at a time reads as
// the Standard does.

#include "code_points.hpp"
#include "host.hpp"
#include "percent_encoding.hpp"
#include "utf8.hpp"

#include <moldura/url.hpp>

#include <algorithm>
#include <cstddef>

namespace moldura {

using namespace url;

namespace {

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

constexpr bool go_on = true;
constexpr bool failure = false;

bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    return is_windows_drive_letter(text) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text)
{
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2)))
        return false;
    return text.size() == 2 || text[2] == '/' || text[2] == '\\' || text[2] == '?' || text[2] == '#';
}

bool is_single_dot_segment(std::string_view segment)
{
    return segment == "." || equals_ascii_case_insensitive(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment)
{
    return segment == ".." || equals_ascii_case_insensitive(segment, ".%2e")
        || equals_ascii_case_insensitive(segment, "%2e.") || equals_ascii_case_insensitive(segment, "%2e%2e");
}

// Digits only, as the port state collects them; anything above 65535 is refused.
std::optional<std::uint16_t> parse_port(std::string_view digits)
{
    unsigned port = 0;
    for (char digit : digits) {
        port = port * 10 + static_cast<unsigned>(digit - '0');
        if (port > 65535)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

// Leading and trailing C0 control or space go, then every ASCII tab or newline. Bytes that are not UTF-8 are
// read with replacement characters first, as the bytes would have been read into the text the Standard
// parses.
std::string_view prepare_input(std::string_view input, std::string& storage)
{
    auto is_trimmed = [](char c) { return is_c0_control_or_space(static_cast<unsigned char>(c)); };
    while (!input.empty() && is_trimmed(input.front()))
        input.remove_prefix(1);
    while (!input.empty() && is_trimmed(input.back()))
        input.remove_suffix(1);
    bool has_tab_or_newline
        = std::any_of(input.begin(), input.end(), [](char c) { return is_ascii_tab_or_newline(c); });
    bool is_utf8 = is_valid_utf8(input);
    if (!has_tab_or_newline && is_utf8)
        return input;
    storage = is_utf8 ? std::string(input) : with_replacement_characters(input);
    std::erase_if(storage, [](char c) { return is_ascii_tab_or_newline(c); });
    return storage;
}

} // namespace

class UrlParser {
public:
    UrlParser(std::string_view input, const Url* base)
        : input_(prepare_input(input, storage_))
        , base_(base)
    {
    }
    UrlParser(const UrlParser&) = delete;
    UrlParser& operator=(const UrlParser&) = delete;

    std::optional<Url> run();

private:
    bool run_state();
    bool scheme_start_state();
    bool scheme_state();
    bool no_scheme_state();
    bool special_relative_or_authority_state();
    bool path_or_authority_state();
    bool relative_state();
    bool relative_slash_state();
    bool special_authority_slashes_state();
    bool special_authority_ignore_slashes_state();
    bool authority_state();
    bool host_state();
    bool port_state();
    bool file_state();
    bool file_slash_state();
    bool file_host_state();
    bool path_start_state();
    bool path_state();
    bool opaque_path_state();
    bool query_state();
    bool fragment_state();

    int c() const
    {
        auto size = static_cast<std::ptrdiff_t>(input_.size());
        return pointer_ >= 0 && pointer_ < size
            ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
            : eof;
    }
    std::string_view rest() const { return input_.substr(static_cast<std::size_t>(pointer_)); }
    bool remaining_starts_with(char c) const { return rest().size() > 1 && rest()[1] == c; }
    bool is_special_backslash() const { return url_.special_ && c() == '\\'; }
    bool is_slash() const { return c() == '/' || is_special_backslash(); }
    bool at_authority_end() const { return c() == eof || is_slash() || c() == '?' || c() == '#'; }

    void set_scheme(std::string scheme);
    void copy_authority_of_base();
    void append_to_userinfo(std::string_view text);
    bool set_host(State next);
    void shorten_path();
    void start_query();
    void start_fragment();
    std::string serialize() const;

    std::string storage_;
    std::string_view input_;
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    std::ptrdiff_t pointer_ = 0;
};

std::optional<Url> Url::parse(std::string_view input, const Url* base)
{
    return UrlParser { input, base }.run();
}

std::optional<Url> UrlParser::run()
{
    auto end = static_cast<std::ptrdiff_t>(input_.size());
    for (;; ++pointer_) {
        if (!run_state())
            return std::nullopt;
        if (pointer_ >= end)
            break;
    }
    url_.href_ = serialize();
    return std::move(url_);
}

bool UrlParser::run_state()
{
    switch (state_) {
    case State::SchemeStart:
        return scheme_start_state();
    case State::Scheme:
        return scheme_state();
    case State::NoScheme:
        return no_scheme_state();
    case State::SpecialRelativeOrAuthority:
        return special_relative_or_authority_state();
    case State::PathOrAuthority:
        return path_or_authority_state();
    case State::Relative:
        return relative_state();
    case State::RelativeSlash:
        return relative_slash_state();
    case State::SpecialAuthoritySlashes:
        return special_authority_slashes_state();
    case State::SpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes_state();
    case State::Authority:
        return authority_state();
    case State::Host:
        return host_state();
    case State::Port:
        return port_state();
    case State::File:
        return file_state();
    case State::FileSlash:
        return file_slash_state();
    case State::FileHost:
        return file_host_state();
    case State::PathStart:
        return path_start_state();
    case State::Path:
        return path_state();
    case State::OpaquePath:
        return opaque_path_state();
    case State::Query:
        return query_state();
    case State::Fragment:
        return fragment_state();
    }
    return failure;
}

bool UrlParser::scheme_start_state()
{
    if (is_ascii_alpha(c())) {
        buffer_ += ascii_lowercase(static_cast<char>(c()));
        state_ = State::Scheme;
        return go_on;
    }
    state_ = State::NoScheme;
    --pointer_;
    return go_on;
}

bool UrlParser::scheme_state()
{
    if (is_ascii_alphanumeric(c()) || c() == '+' || c() == '-' || c() == '.') {
        buffer_ += ascii_lowercase(static_cast<char>(c()));
        return go_on;
    }
    if (c() != ':') {
        // Not a scheme after all: start over from the first code point.
        buffer_.clear();
        state_ = State::NoScheme;
        pointer_ = -1;
        return go_on;
    }
    set_scheme(std::move(buffer_));
    buffer_.clear();
    if (url_.scheme_ == "file")
        state_ = State::File;
    else if (url_.special_ && base_ && base_->scheme_ == url_.scheme_)
        state_ = State::SpecialRelativeOrAuthority;
    else if (url_.special_)
        state_ = State::SpecialAuthoritySlashes;
    else if (remaining_starts_with('/')) {
        state_ = State::PathOrAuthority;
        ++pointer_;
    } else {
        url_.opaque_path_.emplace();
        state_ = State::OpaquePath;
    }
    return go_on;
}

bool UrlParser::no_scheme_state()
{
    if (!base_ || (base_->has_opaque_path() && c() != '#'))
        return failure;
    if (base_->has_opaque_path()) {
        set_scheme(base_->scheme_);
        url_.opaque_path_ = base_->opaque_path_;
        url_.query_ = base_->query_;
        start_fragment();
        return go_on;
    }
    state_ = base_->scheme_ == "file" ? State::File : State::Relative;
    --pointer_;
    return go_on;
}

bool UrlParser::special_relative_or_authority_state()
{
    if (c() == '/' && remaining_starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++pointer_;
        return go_on;
    }
    state_ = State::Relative;
    --pointer_;
    return go_on;
}

bool UrlParser::path_or_authority_state()
{
    if (c() == '/') {
        state_ = State::Authority;
        return go_on;
    }
    state_ = State::Path;
    --pointer_;
    return go_on;
}

bool UrlParser::relative_state()
{
    set_scheme(base_->scheme_);
    if (is_slash()) {
        state_ = State::RelativeSlash;
        return go_on;
    }
    copy_authority_of_base();
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c() == '?') {
        start_query();
    } else if (c() == '#') {
        start_fragment();
    } else if (c() != eof) {
        url_.query_.reset();
        shorten_path();
        state_ = State::Path;
        --pointer_;
    }
    return go_on;
}

bool UrlParser::relative_slash_state()
{
    if (url_.special_ && is_slash()) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        return go_on;
    }
    if (c() == '/') {
        state_ = State::Authority;
        return go_on;
    }
    copy_authority_of_base();
    state_ = State::Path;
    --pointer_;
    return go_on;
}

bool UrlParser::special_authority_slashes_state()
{
    state_ = State::SpecialAuthorityIgnoreSlashes;
    if (c() == '/' && remaining_starts_with('/'))
        ++pointer_;
    else
        --pointer_;
    return go_on;
}

bool UrlParser::special_authority_ignore_slashes_state()
{
    if (c() != '/' && c() != '\\') {
        state_ = State::Authority;
        --pointer_;
    }
    return go_on;
}

bool UrlParser::authority_state()
{
    if (c() == '@') {
        if (at_sign_seen_)
            buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        append_to_userinfo(buffer_);
        buffer_.clear();
        return go_on;
    }
    if (at_authority_end()) {
        // No user information without a host.
        if (at_sign_seen_ && buffer_.empty())
            return failure;
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
        return go_on;
    }
    buffer_ += static_cast<char>(c());
    return go_on;
}

bool UrlParser::host_state()
{
    if (c() == ':' && !inside_brackets_) {
        // No port without a host.
        if (buffer_.empty())
            return failure;
        return set_host(State::Port);
    }
    if (at_authority_end()) {
        --pointer_;
        if (url_.special_ && buffer_.empty())
            return failure;
        return set_host(State::PathStart);
    }
    if (c() == '[')
        inside_brackets_ = true;
    if (c() == ']')
        inside_brackets_ = false;
    buffer_ += static_cast<char>(c());
    return go_on;
}

bool UrlParser::port_state()
{
    if (is_ascii_digit(c())) {
        buffer_ += static_cast<char>(c());
        return go_on;
    }
    if (!at_authority_end())
        return failure;
    if (!buffer_.empty()) {
        auto port = parse_port(buffer_);
        if (!port)
            return failure;
        url_.port_ = port == default_port(url_.scheme_) ? std::nullopt : port;
        buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return go_on;
}

bool UrlParser::file_state()
{
    set_scheme("file");
    url_.host_.emplace();
    if (c() == '/' || c() == '\\') {
        state_ = State::FileSlash;
        return go_on;
    }
    if (!base_ || base_->scheme_ != "file") {
        state_ = State::Path;
        --pointer_;
        return go_on;
    }
    url_.host_ = base_->host_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c() == '?') {
        start_query();
    } else if (c() == '#') {
        start_fragment();
    } else if (c() != eof) {
        url_.query_.reset();
        if (starts_with_windows_drive_letter(rest()))
            url_.path_.clear();
        else
            shorten_path();
        state_ = State::Path;
        --pointer_;
    }
    return go_on;
}

bool UrlParser::file_slash_state()
{
    if (c() == '/' || c() == '\\') {
        state_ = State::FileHost;
        return go_on;
    }
    if (base_ && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        if (!starts_with_windows_drive_letter(rest()) && !base_->path_.empty()
            && is_normalized_windows_drive_letter(base_->path_[0]))
            url_.path_.push_back(base_->path_[0]);
    }
    state_ = State::Path;
    --pointer_;
    return go_on;
}

bool UrlParser::file_host_state()
{
    if (c() != eof && c() != '/' && c() != '\\' && c() != '?' && c() != '#') {
        buffer_ += static_cast<char>(c());
        return go_on;
    }
    --pointer_;
    // A drive letter where the host would be stays in the buffer as the first path segment.
    if (is_windows_drive_letter(buffer_)) {
        state_ = State::Path;
        return go_on;
    }
    if (buffer_.empty()) {
        url_.host_.emplace();
        state_ = State::PathStart;
        return go_on;
    }
    auto host = parse_host(buffer_, false);
    if (!host)
        return failure;
    if (*host == "localhost")
        host->clear();
    url_.host_ = std::move(host);
    buffer_.clear();
    state_ = State::PathStart;
    return go_on;
}

bool UrlParser::path_start_state()
{
    if (url_.special_) {
        state_ = State::Path;
        if (c() != '/' && c() != '\\')
            --pointer_;
    } else if (c() == '?') {
        start_query();
    } else if (c() == '#') {
        start_fragment();
    } else if (c() != eof) {
        state_ = State::Path;
        if (c() != '/')
            --pointer_;
    }
    return go_on;
}

bool UrlParser::path_state()
{
    if (!is_slash() && c() != eof && c() != '?' && c() != '#') {
        append_percent_encoded(buffer_, static_cast<char>(c()), path_percent_encode_set);
        return go_on;
    }
    if (is_double_dot_segment(buffer_)) {
        shorten_path();
        // "/usr/.." is "/", not the lack of a path.
        if (!is_slash())
            url_.path_.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
        if (!is_slash())
            url_.path_.emplace_back();
    } else {
        if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
        url_.path_.push_back(buffer_);
    }
    buffer_.clear();
    if (c() == '?')
        start_query();
    if (c() == '#')
        start_fragment();
    return go_on;
}

bool UrlParser::opaque_path_state()
{
    if (c() == '?') {
        start_query();
    } else if (c() == '#') {
        start_fragment();
    } else if (c() == ' ') {
        bool before_query_or_fragment = remaining_starts_with('?') || remaining_starts_with('#');
        url_.opaque_path_->append(before_query_or_fragment ? "%20" : " ");
    } else if (c() != eof) {
        append_percent_encoded(*url_.opaque_path_, static_cast<char>(c()), c0_control_percent_encode_set);
    }
    return go_on;
}

// The Standard gathers the query in the buffer and encodes it at its end, which only matters to encodings
// with state; UTF-8 has none, so each byte is encoded as it comes.
bool UrlParser::query_state()
{
    if (c() == '#') {
        start_fragment();
        return go_on;
    }
    if (c() == eof)
        return go_on;
    const auto& set = url_.special_ ? special_query_percent_encode_set : query_percent_encode_set;
    append_percent_encoded(*url_.query_, static_cast<char>(c()), set);
    return go_on;
}

bool UrlParser::fragment_state()
{
    if (c() != eof)
        append_percent_encoded(*url_.fragment_, static_cast<char>(c()), fragment_percent_encode_set);
    return go_on;
}

void UrlParser::set_scheme(std::string scheme)
{
    url_.special_ = is_special_scheme(scheme);
    url_.scheme_ = std::move(scheme);
}

void UrlParser::copy_authority_of_base()
{
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
}

// Before the first ":" the user name, after it the password.
void UrlParser::append_to_userinfo(std::string_view text)
{
    for (char c : text) {
        if (c == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
        }
        auto& component = password_token_seen_ ? url_.password_ : url_.username_;
        append_percent_encoded(component, c, userinfo_percent_encode_set);
    }
}

bool UrlParser::set_host(State next)
{
    auto host = parse_host(buffer_, !url_.special_);
    if (!host)
        return failure;
    url_.host_ = std::move(host);
    buffer_.clear();
    state_ = next;
    return go_on;
}

void UrlParser::shorten_path()
{
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
        return;
    if (!path.empty())
        path.pop_back();
}

void UrlParser::start_query()
{
    url_.query_.emplace();
    state_ = State::Query;
}

void UrlParser::start_fragment()
{
    url_.fragment_.emplace();
    state_ = State::Fragment;
}

// The URL serializer.
std::string UrlParser::serialize() const
{
    std::string output = url_.scheme_ + ":";
    if (url_.host_) {
        output += "//";
        if (!url_.username_.empty() || !url_.password_.empty()) {
            output += url_.username_;
            if (!url_.password_.empty())
                output += ":" + url_.password_;
            output += "@";
        }
        output += *url_.host_;
        if (url_.port_)
            output += ":" + std::to_string(*url_.port_);
    }
    // Keeps "web+demo:/.//not-a-host/" from reading as a host when it is parsed again.
    if (!url_.host_ && !url_.has_opaque_path() && url_.path_.size() > 1 && url_.path_[0].empty())
        output += "/.";
    output += url_.path();
    if (url_.query_)
        output += "?" + *url_.query_;
    if (url_.fragment_)
        output += "#" + *url_.fragment_;
    return output;
}

} // namespace moldura
