// The basic URL parser of the Standard, state by state, without the state override (no setters use it) and
// with UTF-8 as the only encoding. The parser walks the bytes of UTF-8 text: every state tests only ASCII
// code points, and percent-encoding a code point is percent-encoding its bytes, so a byte at a time reads as
// the Standard does. The states that gather text (scheme, authority, host, port, path, query, fragment) take
// the whole run they would gather in one step, and every component is written straight into the URL's
// serialisation, in the order the serialiser would write it: the Url keeps that text and where each
// component starts.

#include "code_points.hpp"
#include "host.hpp"
#include "percent_encoding.hpp"
#include "utf8.hpp"

#include <moldura/url.hpp>
#include <moldura/utf8.hpp>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace moldura {

using namespace url;

namespace {

constexpr bool parsed = true;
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

// A byte below 0x0E (where tab, line feed and carriage return are) or not ASCII, somewhere in eight bytes;
// a few more words pass than hold one, never fewer.
bool may_hold_tab_newline_or_non_ascii(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t high_bits = ones * 0x80;
    return ((word - ones * 0x0E) | word) & high_bits;
}

// Leading and trailing C0 control or space go, then every ASCII tab or newline. Bytes that are not UTF-8 are
// read with replacement characters first, as the bytes would have been read into the text the Standard
// parses. One look at each byte (eight at a time) tells whether either is needed; UTF-8 is checked only when
// a byte is not ASCII.
std::string_view prepare_input(std::string_view input, std::string& storage)
{
    auto is_trimmed = [](char c) { return is_c0_control_or_space(static_cast<unsigned char>(c)); };
    while (!input.empty() && is_trimmed(input.front()))
        input.remove_prefix(1);
    while (!input.empty() && is_trimmed(input.back()))
        input.remove_suffix(1);
    bool has_tab_or_newline = false;
    bool has_non_ascii = false;
    auto look_at = [&](std::string_view bytes) {
        for (char c : bytes) {
            has_tab_or_newline |= is_ascii_tab_or_newline(c);
            has_non_ascii |= !is_ascii(static_cast<unsigned char>(c));
        }
    };
    auto look_at_word = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, input.data() + at, 8);
        if (may_hold_tab_newline_or_non_ascii(word))
            look_at(input.substr(at, 8));
    };
    if (input.size() < 8) {
        look_at(input);
    } else {
        for (std::size_t i = 0; i + 8 < input.size(); i += 8)
            look_at_word(i);
        // The last eight bytes, which may overlap the word before them.
        look_at_word(input.size() - 8);
    }
    bool is_utf8 = !has_non_ascii || moldura::is_utf8(input);
    if (!has_tab_or_newline && is_utf8)
        return input;
    storage = is_utf8 ? std::string(input) : with_replacement_characters(input);
    std::erase_if(storage, [](char c) { return is_ascii_tab_or_newline(c); });
    return storage;
}

constexpr std::array<bool, 256> scheme_code_points = [] {
    std::array<bool, 256> table {};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.';
    return table;
}();

// Where the path state ends a segment: "/", "?", "#", and "\" in a special URL, which end the authority too.
constexpr RunBytes path_segment = run_bytes(path_percent_encode_set, "/?#");
constexpr RunBytes special_path_segment = run_bytes(path_percent_encode_set, "/?#\\");
// The rest of a path at once, up to the query or the fragment; in a special URL "\" stops it too, to be read
// as the "/" it stands for.
constexpr RunBytes whole_path = run_bytes(path_percent_encode_set, "?#");
constexpr RunBytes special_whole_path = run_bytes(path_percent_encode_set, "?#\\");
constexpr RunBytes opaque_path = run_bytes(c0_control_percent_encode_set, " ?#");
constexpr RunBytes query = run_bytes(query_percent_encode_set, "#");
constexpr RunBytes special_query = run_bytes(special_query_percent_encode_set, "#");
constexpr RunBytes fragment = run_bytes(fragment_percent_encode_set, "");

// A segment that starts with "." or "%" (which an escape written for a byte also starts) may be a dot
// segment; none other is.
bool may_hold_dot_segment(std::string_view path)
{
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i] == '/' && (path[i + 1] == '.' || path[i + 1] == '%'))
            return true;
    }
    return false;
}

// What the one scan of the authority notes of each byte: whether it ends the authority ("/", "?", "#", and
// "\" in a special URL, as for the path), and whether it is one of the bytes the states after it look for.
struct AuthorityBytes {
    enum Flags : unsigned char { end = 1, at_sign = 2, colon = 4, bracket = 8 };
    std::array<unsigned char, 256> flags {};
};

constexpr AuthorityBytes authority_bytes(std::string_view ends)
{
    AuthorityBytes table;
    for (char c : ends)
        table.flags[static_cast<unsigned char>(c)] = AuthorityBytes::end;
    table.flags['@'] = AuthorityBytes::at_sign;
    table.flags[':'] = AuthorityBytes::colon;
    table.flags['['] = AuthorityBytes::bracket;
    return table;
}

constexpr AuthorityBytes authority_bytes_of_url = authority_bytes("/?#");
constexpr AuthorityBytes authority_bytes_of_special_url = authority_bytes("/?#\\");

struct AuthorityScan {
    std::size_t size = 0;
    unsigned char seen = 0; // the flags of the bytes before the end
};

// Four bytes are looked at once: most of an authority is none of the bytes looked for.
AuthorityScan scan_authority(std::string_view text, bool special)
{
    const auto& table = special ? authority_bytes_of_special_url : authority_bytes_of_url;
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const auto* p = begin;
    unsigned char seen = 0;
    while (end - p >= 4) {
        auto flags = table.flags[p[0]] | table.flags[p[1]] | table.flags[p[2]] | table.flags[p[3]];
        if (flags & AuthorityBytes::end)
            break;
        seen |= flags;
        p += 4;
    }
    for (; p != end && !(table.flags[*p] & AuthorityBytes::end); ++p)
        seen |= table.flags[*p];
    return { static_cast<std::size_t>(p - begin), seen };
}

} // namespace

// Each state function is called with the pointer at its first code point and carries the parse on to its
// end: a state that moves to another calls it, with the pointer where the Standard's next turn of the loop
// would stand, so no state is dispatched per code point and the states that gather text take their whole
// run at once. The states only ever move forward through the list of states, so the calls nest a few deep
// at most.
class UrlParser {
public:
    UrlParser(std::string_view input, const Url* base)
        : input_(prepare_input(input, storage_))
        , base_(base)
    {
        href().reserve(input_.size() + (base ? base->href_.size() : 0) + 8);
    }
    UrlParser(const UrlParser&) = delete;
    UrlParser& operator=(const UrlParser&) = delete;

    std::optional<Url> run();

private:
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
    bool take_path_at_once();
    bool opaque_path_state();
    bool query_state();
    bool fragment_state();

    int c() const { return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : eof; }
    std::string_view rest() const { return input_.substr(pointer_); }
    bool remaining_starts_with(char c) const { return rest().size() > 1 && rest()[1] == c; }
    bool is_special_backslash() const { return url_.special_ && c() == '\\'; }
    bool is_slash() const { return c() == '/' || is_special_backslash(); }
    bool at_authority_end() const { return c() == eof || is_slash() || c() == '?' || c() == '#'; }

    std::string& href() { return url_.href_; }
    std::size_t written() const { return url_.href_.size(); }
    std::string_view scheme() const { return url_.scheme(); }
    std::string_view base_path() const { return base_->path(); }

    void set_scheme(std::string_view scheme);
    void end_scheme();
    void start_host();
    void end_host();
    void set_host(std::string_view host);
    void copy_authority_of_base();
    void copy_query_of_base();
    void start_path_segment();
    void end_path_segment();
    void shorten_path();
    void start_query();
    void start_fragment();
    void finish();

    std::string storage_;
    std::string_view input_;
    const Url* base_;
    Url url_;
    // Where the path segment being gathered starts: its "/".
    std::size_t segment_start_ = 0;
    // Where the authority state saw the authority end, and which of the bytes the host state looks for it saw
    // in the host (the flags of AuthorityBytes).
    std::size_t authority_end_ = 0;
    unsigned char host_bytes_seen_ = 0;
    std::size_t pointer_ = 0;
};

std::optional<Url> Url::parse(std::string_view input, const Url* base)
{
    return UrlParser { input, base }.run();
}

std::optional<Url> UrlParser::run()
{
    if (!scheme_start_state())
        return std::nullopt;
    finish();
    return std::move(url_);
}

bool UrlParser::scheme_start_state()
{
    if (is_ascii_alpha(c())) {
        href() += ascii_lowercase(static_cast<char>(c()));
        ++pointer_;
        return scheme_state();
    }
    return no_scheme_state();
}

bool UrlParser::scheme_state()
{
    auto text = rest();
    std::size_t size = 0;
    while (size < text.size() && scheme_code_points[static_cast<unsigned char>(text[size])])
        ++size;
    auto start = href().size();
    href().append(text.substr(0, size));
    for (auto i = start; i < href().size(); ++i)
        href()[i] = ascii_lowercase(href()[i]);
    pointer_ += size;
    if (c() != ':') {
        // Not a scheme after all: start over from the first code point.
        href().clear();
        pointer_ = 0;
        return no_scheme_state();
    }
    end_scheme();
    bool slash_follows = remaining_starts_with('/');
    ++pointer_;
    if (scheme() == "file")
        return file_state();
    if (url_.special_ && base_ && base_->scheme() == scheme())
        return special_relative_or_authority_state();
    if (url_.special_)
        return special_authority_slashes_state();
    if (slash_follows) {
        ++pointer_;
        return path_or_authority_state();
    }
    url_.opaque_path_ = true;
    return opaque_path_state();
}

bool UrlParser::no_scheme_state()
{
    if (!base_ || (base_->has_opaque_path() && c() != '#'))
        return failure;
    if (base_->has_opaque_path()) {
        set_scheme(base_->scheme());
        url_.opaque_path_ = true;
        href() += base_path();
        copy_query_of_base();
        start_fragment();
        ++pointer_;
        return fragment_state();
    }
    return base_->scheme() == "file" ? file_state() : relative_state();
}

bool UrlParser::special_relative_or_authority_state()
{
    if (c() == '/' && remaining_starts_with('/')) {
        pointer_ += 2;
        return special_authority_ignore_slashes_state();
    }
    return relative_state();
}

bool UrlParser::path_or_authority_state()
{
    if (c() == '/') {
        ++pointer_;
        return authority_state();
    }
    start_path_segment();
    return path_state();
}

// The base's query is written only where the URL keeps it, since a query written is the last thing written.
bool UrlParser::relative_state()
{
    set_scheme(base_->scheme());
    if (is_slash()) {
        ++pointer_;
        return relative_slash_state();
    }
    copy_authority_of_base();
    href() += base_path();
    if (c() == '?') {
        start_query();
        ++pointer_;
        return query_state();
    }
    if (c() == '#') {
        copy_query_of_base();
        start_fragment();
        ++pointer_;
        return fragment_state();
    }
    if (c() != eof) {
        shorten_path();
        start_path_segment();
        return path_state();
    }
    copy_query_of_base();
    return parsed;
}

bool UrlParser::relative_slash_state()
{
    if (url_.special_ && is_slash()) {
        ++pointer_;
        return special_authority_ignore_slashes_state();
    }
    if (c() == '/') {
        ++pointer_;
        return authority_state();
    }
    copy_authority_of_base();
    start_path_segment();
    return path_state();
}

bool UrlParser::special_authority_slashes_state()
{
    if (c() == '/' && remaining_starts_with('/'))
        pointer_ += 2;
    return special_authority_ignore_slashes_state();
}

bool UrlParser::special_authority_ignore_slashes_state()
{
    while (c() == '/' || c() == '\\')
        ++pointer_;
    return authority_state();
}

// The whole authority at once: everything before its last "@" is user information (every "@" in it
// percent-encoded, the first ":" parting the user name from the password), and the host starts after it.
bool UrlParser::authority_state()
{
    auto scan = scan_authority(rest(), url_.special_);
    auto authority = rest().substr(0, scan.size);
    authority_end_ = pointer_ + authority.size();
    start_host();
    host_bytes_seen_ = scan.seen;
    if (!(scan.seen & AuthorityBytes::at_sign))
        return host_state();
    // The user information may hold what the host does not.
    host_bytes_seen_ = AuthorityBytes::colon | AuthorityBytes::bracket;
    auto at_sign = authority.rfind('@');
    // No user information without a host.
    if (at_sign + 1 == authority.size())
        return failure;
    auto userinfo = authority.substr(0, at_sign);
    auto colon = userinfo.find(':');
    std::size_t userinfo_start = written();
    append_percent_encoded(href(), userinfo.substr(0, colon), userinfo_percent_encode_set);
    url_.username_end_ = written();
    if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
        href() += ':';
        append_percent_encoded(href(), userinfo.substr(colon + 1), userinfo_percent_encode_set);
    }
    if (written() != userinfo_start)
        href() += '@';
    url_.host_start_ = written();
    pointer_ += at_sign + 1;
    return host_state();
}

// The host up to a ":" outside brackets or the end of the authority (which the authority state found), at
// once.
bool UrlParser::host_state()
{
    auto text = rest().substr(0, authority_end_ - pointer_);
    std::size_t size = text.size();
    if (host_bytes_seen_ & AuthorityBytes::colon)
        size = std::min(text.find(':'), size);
    if ((host_bytes_seen_ & AuthorityBytes::bracket) && text.find('[') < size) {
        bool inside_brackets = false;
        for (size = 0; size < text.size(); ++size) {
            char byte = text[size];
            if (byte == ':' && !inside_brackets)
                break;
            if (byte == '[')
                inside_brackets = true;
            if (byte == ']')
                inside_brackets = false;
        }
    }
    auto host = text.substr(0, size);
    bool port_follows = size < text.size();
    // No port without a host, and no special URL without one.
    if (host.empty() && (port_follows || url_.special_))
        return failure;
    if (!append_host(href(), host, !url_.special_))
        return failure;
    end_host();
    pointer_ += size;
    if (!port_follows)
        return path_start_state();
    ++pointer_;
    return port_state();
}

bool UrlParser::port_state()
{
    auto text = rest();
    std::size_t size = 0;
    while (size < text.size() && is_ascii_digit(text[size]))
        ++size;
    pointer_ += size;
    if (!at_authority_end())
        return failure;
    if (size > 0) {
        auto port = parse_port(text.substr(0, size));
        if (!port)
            return failure;
        if (port != default_port(scheme())) {
            url_.port_ = port;
            char digits[6] = { ':' };
            auto end = std::to_chars(digits + 1, digits + sizeof digits, *port).ptr;
            href().append(digits, end);
            url_.path_start_ = written();
        }
    }
    return path_start_state();
}

bool UrlParser::file_state()
{
    set_scheme("file");
    set_host("");
    if (c() == '/' || c() == '\\') {
        ++pointer_;
        return file_slash_state();
    }
    if (!base_ || base_->scheme() != "file") {
        start_path_segment();
        return path_state();
    }
    set_host(base_->host().value_or(""));
    href() += base_path();
    if (c() == '?') {
        start_query();
        ++pointer_;
        return query_state();
    }
    if (c() == '#') {
        copy_query_of_base();
        start_fragment();
        ++pointer_;
        return fragment_state();
    }
    if (c() != eof) {
        if (starts_with_windows_drive_letter(rest()))
            href().resize(url_.path_start_);
        else
            shorten_path();
        start_path_segment();
        return path_state();
    }
    copy_query_of_base();
    return parsed;
}

bool UrlParser::file_slash_state()
{
    if (c() == '/' || c() == '\\') {
        ++pointer_;
        return file_host_state();
    }
    if (base_ && base_->scheme() == "file") {
        set_host(base_->host().value_or(""));
        auto path = base_path();
        auto first_segment = path.substr(0, path.find('/', 1));
        if (!starts_with_windows_drive_letter(rest()) && !first_segment.empty()
            && is_normalized_windows_drive_letter(first_segment.substr(1)))
            href() += first_segment;
    }
    start_path_segment();
    return path_state();
}

// The host, up to the first "/", "\", "?" or "#", may turn out to be a drive letter.
bool UrlParser::file_host_state()
{
    auto text = rest();
    auto buffer = text.substr(0, std::min(text.find_first_of("/\\?#"), text.size()));
    pointer_ += buffer.size();
    // A drive letter where the host would be is the first path segment.
    if (is_windows_drive_letter(buffer)) {
        start_path_segment();
        href() += buffer;
        return path_state();
    }
    if (buffer.empty())
        return path_start_state();
    set_host("");
    if (!append_host(href(), buffer, false))
        return failure;
    if (std::string_view(href()).substr(url_.host_start_) == "localhost")
        href().resize(url_.host_start_);
    end_host();
    return path_start_state();
}

bool UrlParser::path_start_state()
{
    if (url_.special_) {
        start_path_segment();
        if (c() == '/' || c() == '\\')
            ++pointer_;
        return path_state();
    }
    if (c() == '?') {
        start_query();
        ++pointer_;
        return query_state();
    }
    if (c() == '#') {
        start_fragment();
        ++pointer_;
        return fragment_state();
    }
    if (c() != eof) {
        start_path_segment();
        if (c() == '/')
            ++pointer_;
        return path_state();
    }
    return parsed;
}

// Segment after segment, each gathered and encoded right where it will stay, up to the query, the fragment
// or the end. Most paths hold no dot segment (nor, outside file URLs, a drive letter): such a path is taken
// whole at once, and only a path that may hold one is gathered segment by segment.
bool UrlParser::path_state()
{
    if (take_path_at_once()) {
        if (c() == '?') {
            start_query();
            ++pointer_;
            return query_state();
        }
        if (c() == '#') {
            start_fragment();
            ++pointer_;
            return fragment_state();
        }
        return parsed;
    }
    const auto& segment = url_.special_ ? special_path_segment : path_segment;
    for (;;) {
        pointer_ += append_percent_encoded_run(href(), rest(), segment);
        end_path_segment();
        if (is_slash()) {
            start_path_segment();
            ++pointer_;
            continue;
        }
        if (c() == '?') {
            start_query();
            ++pointer_;
            return query_state();
        }
        if (c() == '#') {
            start_fragment();
            ++pointer_;
            return fragment_state();
        }
        return parsed;
    }
}

// The rest of the path, written as it stands, unless a segment of it needs more; then nothing is taken.
bool UrlParser::take_path_at_once()
{
    if (scheme() == "file")
        return false;
    auto start = written();
    auto size = append_percent_encoded_run(href(), rest(), url_.special_ ? special_whole_path : whole_path);
    bool backslash_follows
        = url_.special_ && pointer_ + size < input_.size() && input_[pointer_ + size] == '\\';
    if (backslash_follows || may_hold_dot_segment(std::string_view(href()).substr(segment_start_))) {
        href().resize(start);
        return false;
    }
    pointer_ += size;
    return true;
}

bool UrlParser::opaque_path_state()
{
    for (;;) {
        if (c() == '?') {
            start_query();
            ++pointer_;
            return query_state();
        }
        if (c() == '#') {
            start_fragment();
            ++pointer_;
            return fragment_state();
        }
        if (c() == eof)
            return parsed;
        if (c() == ' ') {
            bool before_query_or_fragment = remaining_starts_with('?') || remaining_starts_with('#');
            href() += before_query_or_fragment ? "%20" : " ";
            ++pointer_;
            continue;
        }
        pointer_ += append_percent_encoded_run(href(), rest(), opaque_path);
    }
}

// The Standard gathers the query in the buffer and encodes it at its end, which only matters to encodings
// with state; UTF-8 has none, so the query is encoded as it is read, up to the fragment.
bool UrlParser::query_state()
{
    pointer_ += append_percent_encoded_run(href(), rest(), url_.special_ ? special_query : query);
    if (c() != '#')
        return parsed;
    start_fragment();
    ++pointer_;
    return fragment_state();
}

bool UrlParser::fragment_state()
{
    pointer_ += append_percent_encoded_run(href(), rest(), fragment);
    return parsed;
}

// The relative states start the URL over with the base's scheme.
void UrlParser::set_scheme(std::string_view scheme)
{
    href().assign(scheme);
    end_scheme();
}

// The scheme is written; its ":" follows.
void UrlParser::end_scheme()
{
    url_.scheme_end_ = written();
    href() += ':';
    url_.special_ = is_special_scheme(scheme());
    url_.path_start_ = written();
}

// "//", with no user information so far: whatever was written after the scheme goes.
void UrlParser::start_host()
{
    href().resize(url_.scheme_end_ + 1);
    href() += "//";
    url_.has_host_ = true;
    url_.username_end_ = url_.host_start_ = written();
}

void UrlParser::end_host()
{
    url_.host_end_ = url_.path_start_ = written();
}

void UrlParser::set_host(std::string_view host)
{
    start_host();
    href() += host;
    end_host();
}

// The base has the same scheme, so its components stand where they will stand in the URL.
void UrlParser::copy_authority_of_base()
{
    if (!base_->has_host_)
        return;
    href().append(base_->href_, url_.scheme_end_ + 1, base_->path_start_ - url_.scheme_end_ - 1);
    url_.has_host_ = true;
    url_.username_end_ = base_->username_end_;
    url_.host_start_ = base_->host_start_;
    url_.host_end_ = base_->host_end_;
    url_.port_ = base_->port_;
    url_.path_start_ = base_->path_start_;
}

void UrlParser::copy_query_of_base()
{
    if (auto query = base_->query()) {
        url_.query_start_ = written();
        href() += '?';
        href() += *query;
    }
}

// A new path segment starts with its "/".
void UrlParser::start_path_segment()
{
    segment_start_ = written();
    href() += '/';
}

// The segment gathered, at a "/", "?", "#" or the end: a "." or ".." segment is taken back out.
void UrlParser::end_path_segment()
{
    auto segment = std::string_view(href()).substr(segment_start_ + 1);
    // A dot segment is at most six bytes ("%2e%2e") and starts with "." or "%"; a drive letter is two.
    if (segment.size() > 6 || (segment.size() > 2 && segment[0] != '.' && segment[0] != '%'))
        return;
    if (is_double_dot_segment(segment)) {
        href().resize(segment_start_);
        shorten_path();
        // "/usr/.." is "/", not the lack of a path.
        if (!is_slash())
            href() += '/';
    } else if (is_single_dot_segment(segment)) {
        href().resize(segment_start_);
        if (!is_slash())
            href() += '/';
    } else if (scheme() == "file" && segment_start_ == url_.path_start_ && is_windows_drive_letter(segment)) {
        href()[segment_start_ + 2] = ':';
    }
}

// The path is the last thing written when it is shortened.
void UrlParser::shorten_path()
{
    auto path = std::string_view(href()).substr(url_.path_start_);
    if (path.empty())
        return;
    auto last_slash = path.rfind('/');
    if (scheme() == "file" && last_slash == 0 && is_normalized_windows_drive_letter(path.substr(1)))
        return;
    href().resize(url_.path_start_ + last_slash);
}

void UrlParser::start_query()
{
    url_.query_start_ = written();
    href() += '?';
}

void UrlParser::start_fragment()
{
    url_.fragment_start_ = written();
    href() += '#';
}

// The "/." that keeps "web+demo:/.//not-a-host/" from reading as a host when it is parsed again.
void UrlParser::finish()
{
    if (url_.has_host_ || url_.opaque_path_ || !url_.path().starts_with("//"))
        return;
    href().insert(url_.path_start_, "/.");
    url_.path_start_ += 2;
    if (url_.query_start_ != Url::absent)
        url_.query_start_ += 2;
    if (url_.fragment_start_ != Url::absent)
        url_.fragment_start_ += 2;
}

} // namespace moldura
