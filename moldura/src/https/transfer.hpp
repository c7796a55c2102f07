#pragma once

// One request's easy handle and what it has received so far. Built on the caller's thread, then used only on
// the transfer thread; the caller's side keeps a reference for as long as it may still read the body.

#include <moldura/https.hpp>

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace moldura::https {

using ChunkOutcome = std::expected<Chunk, TransportError>;
using ChunkCompletion = std::move_only_function<void(ChunkOutcome)>;

struct Head {
    int status = 0;
    std::vector<Header> headers;
};

// The roots of the settings, read once into one certificate store that the TLS context of every transfer of
// the client takes a reference to; without it each connection would parse every root again.
class TrustStore {
public:
    static std::expected<std::shared_ptr<const TrustStore>, std::string> build(const Settings& settings);
    ~TrustStore();

    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    X509_STORE* get() const { return store_; }

private:
    explicit TrustStore(X509_STORE* store)
        : store_(store)
    {
    }
    X509_STORE* store_;
};

// The options every transfer shares; applied to a probe handle when the client is built so that a libcurl
// that cannot honour them is found then, not at the first request. The handle must not outlive `settings`
// or `roots`.
CURLcode apply_common_options(CURL* easy, const Settings& settings, const TrustStore& roots);

using TransferClock = std::chrono::steady_clock;

class Transfer {
public:
    static std::expected<std::shared_ptr<Transfer>, TransportError> prepare(
        const Settings& settings, const TrustStore& roots, Request request);

    // What is read ahead of the reader before the transfer waits for it, and the most one read hands over.
    static constexpr std::size_t read_ahead_limit = std::size_t(4) << 20;
    static constexpr std::size_t piece_limit = std::size_t(256) << 10;
    ~Transfer();

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return easy_; }

    // Called once, from inside libcurl, when the head of the final answer is complete.
    std::move_only_function<void(CURL*, Head)> on_head;
    bool head_complete() const { return head_complete_; }

    // Takes a read. Answers it at once with what has been read ahead, or with the end or failure once nothing
    // is left; otherwise keeps it for the next piece. Says whether libcurl has to be woken from the pause
    // that a full read-ahead put the transfer in.
    enum class Resume { No, Yes };
    Resume read(ChunkCompletion reader);
    // The transfer left libcurl, with its verdict or cut off; a waiting read gets the end or the failure,
    // and later reads get what was read ahead first.
    void end(ChunkOutcome last);
    // The client is gone: what was read ahead is never handed over, and a body not yet read to its end fails
    // with that error from now on.
    void cut_off(TransportError error);
    ChunkOutcome verdict(CURLcode result) const;
    // A failure at the stage the answer has reached.
    TransportError failure(std::string_view why) const;

    // When the transfer counts as stalled: no byte for the request's stall time-out while the reader keeps
    // up. Nothing when the request has no such time-out or the transfer waits for its reader.
    std::optional<TransferClock::time_point> stall_deadline() const;
    // The transfer starts, or goes on after waiting for its reader: the stall time-out counts from now.
    void mark_progress() { last_progress_ = TransferClock::now(); }

private:
    Transfer() = default;

    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    void take_header_line(std::string_view line);
    size_t take_body(const char* data, size_t size);

    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
    Request request_;
    Head head_;
    bool head_complete_ = false;
    ChunkCompletion reader_;
    std::deque<std::string> read_ahead_;
    std::size_t read_ahead_bytes_ = 0;
    bool paused_ = false;
    TransferClock::time_point last_progress_ = TransferClock::now();
    std::optional<ChunkOutcome> ended_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
};

} // namespace moldura::https
