#pragma once

// One request's easy handle and what it has received so far. Built on the caller's thread, then owned by the
// transfer thread until it completes.

#include <moldura/https.hpp>

#include <curl/curl.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace moldura::https {

using Outcome = std::expected<Response, TransportError>;
using Completion = std::move_only_function<void(Outcome)>;

// The options every transfer shares; applied to a probe handle when the client is built so that a libcurl
// that cannot honour them is found then, not at the first request. The handle must not outlive `settings`.
CURLcode apply_common_options(CURL* easy, const Settings& settings);

class Transfer {
public:
    static std::expected<std::unique_ptr<Transfer>, TransportError> prepare(
        const Settings& settings, Request request);
    ~Transfer();

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return easy_; }
    // Builds the result from libcurl's verdict on the finished transfer.
    Outcome finish(CURLcode result);
    // The result of a transfer cut off before libcurl finished it.
    TransportError abandon(std::string_view why) const;

    Completion completion;

private:
    Transfer() = default;

    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    void take_header_line(std::string_view line);
    TransportError::Stage stage() const;

    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
    Request request_;
    Response response_;
    bool head_complete_ = false;
    char error_buffer_[CURL_ERROR_SIZE] = {};
};

} // namespace moldura::https
