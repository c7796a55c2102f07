#pragma once

// The shell's own requests to the service's API: one POST with a JSON body, and the reading of one reply into
// a JSON value or a sentence. No request is ever sent twice.

#include "../core/messages.hpp"

#include <moldura/https.hpp>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>

namespace sorvi_desktop {

// The most a reply body may hold, in bytes as they arrive.
inline constexpr std::size_t SERVICE_REPLY_LIMIT = 65'536;

// POSTs `body` to SERVICE_ORIGIN + `path` once and reads the reply with read_service_json. `path` begins with
// "/" and carries no query. The client must outlive the call.
boost::asio::awaitable<std::expected<nlohmann::json, Message>> post_service_json(
    const moldura::https::Client& client, std::string path, nlohmann::json body);

// Reads the reply's body to its end (abandoning it as soon as it grows past SERVICE_REPLY_LIMIT) and gives
// its JSON value, or the sentence for the first rule the reply breaks.
boost::asio::awaitable<std::expected<nlohmann::json, Message>> read_service_json(
    moldura::https::StreamedResponse reply);

} // namespace sorvi_desktop
