#include "service_requests.hpp"

#include "../core/service.hpp"
#include "json_text.hpp"
#include "messages.hpp"

#include <moldura/json_member.hpp>

#include <optional>
#include <utility>

namespace sorvi_desktop {
namespace {

using json = nlohmann::json;
using Outcome = std::expected<json, Message>;

// Compact, members in ascending byte order of their names (the library's own order), escaped only where JSON
// requires. A string that is not UTF-8 cannot be written.
std::optional<std::string> compact_text(const json& value)
{
    try {
        return value.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Only a top-level object is examined, and only a member "ok" that is the boolean false refuses.
bool says_not_ok(const json& value)
{
    return moldura::json_member<bool>(value, "ok") == false;
}

} // namespace

boost::asio::awaitable<Outcome> post_service_json(
    const moldura::https::Client& client, std::string path, json body)
{
    std::string url = std::string(SERVICE_ORIGIN) + path;
    auto text = compact_text(body);
    if (!text)
        co_return refusal(messages::confirmation_not_sent);
    moldura::https::Request request { "POST", std::move(url),
        {
            { "Origin", std::string(SERVICE_ORIGIN) },
            { "X-Sorvi-Review", "1" },
            { "Content-Type", "application/json" },
        },
        std::move(*text) };

    auto reply = co_await client.open(std::move(request));
    if (!reply)
        co_return refusal(messages::confirmation_not_sent);
    co_return co_await read_service_json(std::move(*reply));
}

boost::asio::awaitable<Outcome> read_service_json(moldura::https::StreamedResponse reply)
{
    const int status = reply.status;

    std::string buffer;
    for (;;) {
        auto chunk = co_await reply.body.next_chunk();
        if (!chunk)
            co_return refusal(messages::confirmation_not_received);
        if (!*chunk)
            break;
        // Returning drops the reply, which abandons the rest of the body unread.
        if ((*chunk)->size() > SERVICE_REPLY_LIMIT - buffer.size())
            co_return refusal(messages::invalid_service_reply);
        buffer += **chunk;
    }

    auto value = parse_json_text(buffer);
    if (!value)
        co_return refusal(messages::reply_not_confirmed);
    if (status < 200 || status > 299)
        co_return refusal(messages::could_not_complete);
    if (says_not_ok(*value))
        co_return refusal(messages::could_not_complete);
    co_return std::move(*value);
}

} // namespace sorvi_desktop
