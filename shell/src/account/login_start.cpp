// The start of the desktop connect: a fresh verifier, its challenge registered with the service, the
// service's authorization page in the system browser, and the attempt kept for the polls that follow.

#include "account_module.hpp"
#include "challenge.hpp"
#include "messages.hpp"
#include "service_requests.hpp"

#include "../core/helpers.hpp"
#include "../core/service.hpp"

#include <moldura/expected.hpp>
#include <moldura/json_member.hpp>

#include <algorithm>

namespace sorvi_desktop {
namespace {

constexpr std::string_view AUTHORIZE_PATH_PREFIX = "/desktop/connect?request=";
constexpr std::size_t REQUEST_ID_LENGTH = 32;

bool is_ascii_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The reply's request id as it came, when it is a string of exactly 32 hexadecimal digits of either case.
std::optional<std::string> request_id_of(const nlohmann::json& reply)
{
    auto id = moldura::json_member<std::string>(reply, "request_id");
    if (!id || id->size() != REQUEST_ID_LENGTH || !std::ranges::all_of(*id, is_ascii_hex_digit))
        return std::nullopt;
    return id;
}

bool has_authorize_path(const nlohmann::json& reply, std::string_view expected)
{
    return moldura::json_member<std::string>(reply, "authorize_path") == expected;
}

} // namespace

boost::asio::awaitable<Answer> login_start(Call call, AccountServices services)
{
    if (call.app.window(WORKSPACE_LABEL))
        co_return refusal(messages::close_workspace_first);

    State& state = call.app.state<State>();
    // From here on every failure leaves no attempt behind.
    state.pending_login.take();

    std::string verifier = random_token();
    // The service may rely on the platform word; it stays the one it has always been.
    nlohmann::json body = { { "challenge", s256_challenge(verifier) }, { "platform", "windows" } };
    std::string path = "/api/desktop/start";
    auto reply = co_await post_service_json(*state.client, std::move(path), std::move(body));
    if (!reply)
        co_return moldura::failure_of(std::move(reply));

    auto request_id = request_id_of(*reply);
    if (!request_id)
        co_return refusal(messages::invalid_connection_reply);
    // The id is hexadecimal digits only, so it stands in the query as it is.
    std::string authorize_path = std::string(AUTHORIZE_PATH_PREFIX) + *request_id;
    if (!has_authorize_path(*reply, authorize_path))
        co_return refusal(messages::invalid_authorization_address);

    std::string page = std::string(SERVICE_ORIGIN) + authorize_path;
    if (!co_await services.open_browser(std::move(page)))
        co_return refusal(messages::system_browser_unavailable);

    auto expires_at = services.now() + CONNECT_ATTEMPT_LIFETIME;
    auto next_poll_at = services.now();
    state.pending_login.put(
        PendingLogin { std::move(*request_id), std::move(verifier), expires_at, next_poll_at });
    co_return nullptr;
}

} // namespace sorvi_desktop
