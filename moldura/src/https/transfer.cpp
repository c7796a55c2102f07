#include "transfer.hpp"

#include "lazy_roots.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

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

std::expected<std::shared_ptr<const TrustStore>, std::string> TrustStore::build(const Settings& settings)
{
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    std::shared_ptr<const TrustStore> built(new TrustStore(store));
    // What libcurl's own loading of roots sets: a root may also be an intermediate certificate.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);

    // The roots of the bundle file and of the settings are read into certificates only when a chain needs
    // them; their lookup comes first, as their certificates once were in the store before any folder's.
    auto roots = std::make_unique<LazyRoots>();
    const char* folder = nullptr;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(nullptr, curl_easy_cleanup);
    if (settings.system_roots == Settings::SystemRoots::Yes) {
        // The bundle and folder libcurl was built to trust, as it would load them for every request. A
        // bundle that cannot be read adds nothing, as X509_STORE_load_file would.
        probe.reset(curl_easy_init());
        if (!probe)
            return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
        char* bundle = nullptr;
        curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle);
        curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder);
        if (bundle)
            roots->add_file(bundle);
    }

    if (settings.trusted_roots_pem.empty()) {
        if (settings.system_roots == Settings::SystemRoots::No)
            return std::unexpected(std::string("no trusted root was given"));
    } else if (roots->add_pem(settings.trusted_roots_pem) == 0) {
        ERR_clear_error();
        return std::unexpected(std::string("none of the trusted roots could be read"));
    }
    if (!roots->empty() && !LazyRoots::attach(std::move(roots), store))
        return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    if (folder)
        X509_STORE_load_path(store, folder);
    ERR_clear_error();
    return built;
}

TrustStore::~TrustStore()
{
    X509_STORE_free(store_);
}

namespace {

// Called by libcurl with each connection's fresh TLS context, before the handshake.
CURLcode share_trust_store(CURL*, void* context, void* store)
{
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

} // namespace

CURLcode apply_common_options(CURL* easy, const Settings& settings, const TrustStore& roots)
{
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(easy, option, value);
    };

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
    // libcurl loads no roots of its own: the build-time bundle and folder, when the settings ask for the
    // system's, are in the shared store already.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &share_trust_store);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(roots.get()));
    // libcurl silently sends a request again when a reused connection turns out dead; a fresh connection for
    // every request keeps a request from ever reaching the server twice.
    set(CURLOPT_FORBID_REUSE, 1L);
    // A proxy's answer to CONNECT is not the server's head.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    return rc;
}

std::expected<std::shared_ptr<Transfer>, TransportError> Transfer::prepare(
    const Settings& settings, const TrustStore& roots, Request request)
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
    CURLcode rc = apply_common_options(easy, settings, roots);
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
    if (!read_ahead_.empty()) {
        std::string piece = std::move(read_ahead_.front());
        read_ahead_.pop_front();
        read_ahead_bytes_ -= piece.size();
        reader(std::move(piece));
        // Woken once half the read-ahead is free, not at every read, so that a reader that keeps pace does
        // not pause and wake the transfer piece by piece.
        if (!paused_ || read_ahead_bytes_ > read_ahead_limit / 2)
            return Resume::No;
        paused_ = false;
        mark_progress();
        return Resume::Yes;
    }
    if (ended_) {
        reader(*ended_);
        return Resume::No;
    }
    reader_ = std::move(reader);
    if (!std::exchange(paused_, false))
        return Resume::No;
    mark_progress();
    return Resume::Yes;
}

void Transfer::end(ChunkOutcome last)
{
    ended_ = std::move(last);
    if (reader_)
        std::exchange(reader_, nullptr)(*ended_);
}

void Transfer::cut_off(TransportError error)
{
    if (read_ahead_.empty() && ended_)
        return; // read to its end or its failure already: later reads give that again
    read_ahead_.clear();
    read_ahead_bytes_ = 0;
    end(std::unexpected(std::move(error)));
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

std::optional<TransferClock::time_point> Transfer::stall_deadline() const
{
    if (!request_.stall_timeout || paused_ || ended_)
        return std::nullopt;
    return last_progress_ + *request_.stall_timeout;
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self)
{
    try {
        static_cast<Transfer*>(self)->mark_progress();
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

// A waiting read takes the piece at once; otherwise it joins the read-ahead. A piece that would overfill the
// read-ahead pauses the transfer: libcurl keeps it and hands it over again once the transfer is resumed, so
// the rest of the body waits in the socket instead of in memory.
size_t Transfer::take_body(const char* data, size_t size)
{
    if (size == 0)
        return 0;
    if (read_ahead_bytes_ > 0 && size > read_ahead_limit - read_ahead_bytes_) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    mark_progress();
    try {
        if (reader_) {
            std::exchange(reader_, nullptr)(std::string(data, size));
            return size;
        }
        if (read_ahead_.empty() || read_ahead_.back().size() + size > piece_limit)
            read_ahead_.emplace_back();
        read_ahead_.back().append(data, size);
        read_ahead_bytes_ += size;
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
