#pragma once

// One request's easy handle and what it has received so far. Built on the caller's thread, then used only on
// the transfer thread; the caller's side keeps a reference for as long as it may still read the body.

#include <moldura/https.hpp>

#include <curl/curl.h>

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

// The options every transfer shares; applied to a probe handle when the client is built so that a libcurl
// that cannot honour them is found then, not at the first request. The handle must not outlive `settings`.
CURLcode apply_common_options(CURL* easy, const Settings& settings);

class Transfer {
public:
    static std::expected<std::shared_ptr<Transfer>, TransportError> prepare(
        const Settings& settings, Request request);
    ~Transfer();

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return easy_; }

    // Called once, from inside libcurl, when the head of the final answer is complete.
    std::move_only_function<void(CURL*, Head)> on_head;
    bool head_complete() const { return head_complete_; }

    // Takes a read. Answers it at once when the body has ended or failed already; otherwise keeps it for the
    // next piece, and says whether libcurl has to be woken from the pause that a piece nobody asked for put
    // the transfer in.
    enum class Resume { No, Yes };
    Resume read(ChunkCompletion reader);
    // The transfer left libcurl, with its verdict or cut off; a waiting read gets the end or the failure.
    void end(ChunkOutcome last);
    ChunkOutcome verdict(CURLcode result) const;
    // A failure at the stage the answer has reached.
    TransportError failure(std::string_view why) const;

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
    bool paused_ = false;
    std::optional<ChunkOutcome> ended_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
};

} // namespace moldura::https
