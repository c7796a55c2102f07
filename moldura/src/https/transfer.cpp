#include "transfer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace moldura::https {
namespace {

bool is_token_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, is_token_char);
}

// A header value holds no control character but the tab, and no DEL: one that could end the header line
// early would let a caller's value smuggle in headers of its own.
bool is_field_value(std::string_view text)
{
    return std::ranges::none_of(text, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool has_header(const Request& request, std::string_view name)
{
    return std::ranges::any_of(
        request.headers, [&](const Header& h) { return equals_ignoring_case(h.name, name); });
}

std::string_view trim(std::string_view text)
{
    auto begin = text.find_first_not_of(" \t");
    if (begin == text.npos)
        return {};
    auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

TransportError refusal(std::string description)
{
    return { TransportError::Stage::Send, std::move(description) };
}

// Checked here as well as by libcurl's protocol list so that a refused address never reaches a transfer at
// all.
std::optional<TransportError> refuse_scheme(const std::string& url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed)
        return refusal(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    if (auto rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK)
        return refusal(curl_url_strerror(rc));
    char* scheme = nullptr;
    if (auto rc = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0); rc != CURLUE_OK)
        return refusal(curl_url_strerror(rc));
    std::string found = scheme;
    curl_free(scheme);
    if (found != "https")
        return refusal("refused an address of scheme " + found + ": only https is allowed");
    return std::nullopt;
}

} // namespace

CURLcode apply_common_options(CURL* easy, const Settings& settings)
{
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(easy, option, value);
    };
    // Not copied into every handle: the settings outlive every handle made from them.
    curl_blob roots { const_cast<char*>(settings.trusted_roots_pem.data()), settings.trusted_roots_pem.size(),
        CURL_BLOB_NOCOPY };

    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_USERAGENT, settings.user_agent.c_str());
    // No Accept-Encoding: the answer comes as the server stores it, never compressed on our request.
    set(CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr));
    // Proxies are left to libcurl, which takes them from the usual environment variables.
    set(CURLOPT_CONNECTTIMEOUT_MS, long(settings.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, long(settings.total_timeout.count()));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.system_roots == Settings::SystemRoots::No) {
        // Without these two the build-time bundle and directory of the system would be trusted beside the
        // blob.
        set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // With the system's roots libcurl keeps its default bundle and directory, and loads the blob beside them.
    if (settings.system_roots == Settings::SystemRoots::No || !settings.trusted_roots_pem.empty())
        set(CURLOPT_CAINFO_BLOB, &roots);
    // libcurl silently sends a request again when a reused connection turns out dead; a fresh connection for
    // every request keeps a request from ever reaching the server twice.
    set(CURLOPT_FORBID_REUSE, 1L);
    // A proxy's answer to CONNECT is not the server's head.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    return rc;
}

std::expected<std::shared_ptr<Transfer>, TransportError> Transfer::prepare(
    const Settings& settings, Request request)
{
    if (!is_token(request.method))
        return std::unexpected(refusal("refused the request method \"" + request.method + "\""));
    for (const auto& header : request.headers) {
        if (!is_token(header.name) || !is_field_value(header.value))
            return std::unexpected(refusal("refused the request header \"" + header.name + "\""));
    }
    if (request.method == "HEAD" && !request.body.empty())
        return std::unexpected(refusal("refused a HEAD request with a body"));
    if (auto refused = refuse_scheme(request.url))
        return std::unexpected(std::move(*refused));

    std::shared_ptr<Transfer> transfer(new Transfer);
    transfer->request_ = std::move(request);
    transfer->easy_ = curl_easy_init();
    if (!transfer->easy_)
        return std::unexpected(refusal(curl_easy_strerror(CURLE_FAILED_INIT)));

    CURL* easy = transfer->easy_;
    const Request& r = transfer->request_;
    CURLcode rc = apply_common_options(easy, settings);
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, transfer->error_buffer_);
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(transfer.get()));
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(transfer.get()));
    if (r.timeout)
        set(CURLOPT_TIMEOUT_MS, long(r.timeout->count()));

    const bool carries_body
        = !r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
    if (r.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (carries_body) {
        // The body stays in the transfer, which outlives the easy handle's use of it.
        set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
        set(CURLOPT_POSTFIELDS, r.body.data());
        if (r.method != "POST")
            set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else if (r.method != "GET") {
        set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    std::vector<std::string> lines;
    for (const auto& header : r.headers)
        lines.push_back(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    if (!has_header(r, "Accept"))
        lines.emplace_back("Accept: */*");
    // libcurl's own additions, which a header with no value removes: the form type it gives every body, and
    // the 100-continue pause it puts before large ones.
    if (carries_body && !has_header(r, "Content-Type"))
        lines.emplace_back("Content-Type:");
    if (!has_header(r, "Expect"))
        lines.emplace_back("Expect:");
    for (const auto& line : lines) {
        auto* appended = curl_slist_append(transfer->header_list_, line.c_str());
        if (!appended)
            return std::unexpected(refusal(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
        transfer->header_list_ = appended;
    }
    set(CURLOPT_HTTPHEADER, transfer->header_list_);

    if (rc != CURLE_OK)
        return std::unexpected(refusal(curl_easy_strerror(rc)));
    return transfer;
}

Transfer::~Transfer()
{
    if (easy_)
        curl_easy_cleanup(easy_);
    curl_slist_free_all(header_list_);
}

Transfer::Resume Transfer::read(ChunkCompletion reader)
{
    if (ended_) {
        reader(*ended_);
        return Resume::No;
    }
    reader_ = std::move(reader);
    return std::exchange(paused_, false) ? Resume::Yes : Resume::No;
}

void Transfer::end(ChunkOutcome last)
{
    ended_ = std::move(last);
    if (reader_)
        std::exchange(reader_, nullptr)(*ended_);
}

ChunkOutcome Transfer::verdict(CURLcode result) const
{
    if (result != CURLE_OK)
        return std::unexpected(failure(error_buffer_[0] ? error_buffer_ : curl_easy_strerror(result)));
    return Chunk {};
}

TransportError Transfer::failure(std::string_view why) const
{
    return { head_complete_ ? TransportError::Stage::Body : TransportError::Stage::Send, std::string(why) };
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self)
{
    try {
        static_cast<Transfer*>(self)->take_header_line({ data, size * count });
        return size * count;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self)
{
    return static_cast<Transfer*>(self)->take_body(data, size * count);
}

// A piece nobody has asked for yet pauses the transfer; libcurl keeps it and hands it over again once the
// transfer is resumed, so the body waits in the socket instead of in memory.
size_t Transfer::take_body(const char* data, size_t size)
{
    if (size == 0)
        return 0;
    if (!reader_) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    try {
        std::string piece(data, size);
        std::exchange(reader_, nullptr)(std::move(piece));
        return size;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// libcurl hands over one whole line at a time: the status line, the fields, the empty line that ends the
// head, and the head of every interim (1xx) answer before the final one.
void Transfer::take_header_line(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (head_complete_)
        return; // trailers after a chunked body; the head is what the caller gets

    if (line.starts_with("HTTP/")) {
        head_ = Head {};
        auto space = line.find(' ');
        if (space != line.npos) {
            auto code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), head_.status);
        }
        return;
    }
    if (line.empty()) {
        head_complete_ = head_.status >= 200;
        if (head_complete_ && on_head)
            on_head(easy_, std::move(head_));
        return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !head_.headers.empty()) {
        auto& value = head_.headers.back().value;
        value += ' ';
        value += trim(line);
        return;
    }
    auto colon = line.find(':');
    if (colon == line.npos)
        return;
    head_.headers.push_back(
        { std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))) });
}

} // namespace moldura::https
