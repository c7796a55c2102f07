// One poll of the desktop connect: at most one exchange request, and the attempt either put back for the next
// poll or ended.

#include "account_module.hpp"
#include "credential.hpp"
#include "messages.hpp"
#include "service_requests.hpp"

#include <moldura/expected.hpp>
#include <moldura/json_member.hpp>

#include <algorithm>

namespace sorvi_desktop {
namespace {

constexpr std::size_t SESSION_TOKEN_LENGTH = 43;

bool is_token_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Only the boolean true says the user has not decided yet.
bool is_pending(const nlohmann::json& reply)
{
    return moldura::json_member<bool>(reply, "pending").value_or(false);
}

std::optional<std::string> session_token_of(const nlohmann::json& reply)
{
    auto token = moldura::json_member<std::string>(reply, "session_token");
    if (!token || !is_session_token(*token))
        return std::nullopt;
    return token;
}

} // namespace

bool is_session_token(std::string_view text)
{
    return text.size() == SESSION_TOKEN_LENGTH && std::ranges::all_of(text, is_token_character);
}

boost::asio::awaitable<Answer> login_poll(Call call, AccountServices services)
{

    State& state = call.app.state<State>();
    // The attempt is this call's until it is put back; meanwhile the slot stays empty.
    auto attempt = state.pending_login.take();
    if (!attempt)
        co_return refusal(messages::start_another_connection);
    if (services.now() >= attempt->expires_at)
        co_return refusal(messages::connection_expired);
    if (services.now() < attempt->next_poll_at) {
        state.pending_login.put(std::move(*attempt));
        co_return "pending";
    }

    nlohmann::json body = { { "request_id", attempt->request_id }, { "verifier", attempt->verifier } };
    std::string path = "/api/desktop/exchange";
    auto reply = co_await post_service_json(*state.client, std::move(path), std::move(body));
    if (!reply)
        co_return moldura::failure_of(std::move(reply));

    if (is_pending(*reply)) {
        // An answer that says "not yet" never lengthens the attempt's life.
        attempt->next_poll_at = services.now() + EXCHANGE_INTERVAL;
        state.pending_login.put(std::move(*attempt));
        co_return "pending";
    }
    auto token = session_token_of(*reply);
    if (!token)
        co_return refusal(messages::invalid_credential_received);

    auto entry = open_credential();
    if (!entry)
        co_return moldura::failure_of(std::move(entry));
    if (!write_secret(*entry, *token))
        co_return refusal(messages::session_not_stored);

    // A workspace that does not open leaves the token stored for the next session check.
    auto opened = co_await services.open_workspace(call.app, std::move(*token));
    if (!opened)
        co_return moldura::failure_of(std::move(opened));
    co_return "connected";
}

} // namespace sorvi_desktop
