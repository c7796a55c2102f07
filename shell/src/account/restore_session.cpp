// The session check: the stored session token, confirmed once with the service, opens the workspace; a reply
// the service gave and that does not confirm the session forgets it. A failed or refused request never does.

#include "account_module.hpp"
#include "credential.hpp"
#include "messages.hpp"
#include "service_requests.hpp"

#include "../core/service.hpp"

#include <moldura/expected.hpp>
#include <moldura/json_member.hpp>

namespace sorvi_desktop {
namespace {

bool is_authenticated(const nlohmann::json& reply)
{
    return moldura::json_member<bool>(reply, "authenticated").value_or(false);
}

Answer forget_session()
{
    auto entry = open_credential();
    if (!entry)
        return moldura::failure_of(std::move(entry));
    auto removed = remove_credential(*entry);
    if (!removed && removed.error().kind != CredentialFailure::Kind::NoStoredCredential)
        return refusal(messages::credential_not_removed);
    return "login";
}

} // namespace

boost::asio::awaitable<Answer> restore_session(Call call, AccountServices services)
{

    std::string token;
    {
        auto entry = open_credential();
        if (!entry)
            co_return moldura::failure_of(std::move(entry));
        auto stored = read_secret(*entry);
        if (!stored && stored.error().kind == CredentialFailure::Kind::NoStoredCredential)
            co_return "login";
        if (!stored)
            co_return refusal(messages::credential_unreadable);
        token = std::move(*stored);
    }

    // The token is sent as it was stored: the client refuses a header it cannot write as given.
    moldura::https::Request request;
    request.method = "GET";
    request.url = std::string(SERVICE_ORIGIN) + "/api/session";
    request.headers.push_back({ "Cookie", std::string(SESSION_COOKIE) + "=" + token });
    const State& state = call.app.state<State>();
    auto sent = co_await state.client->open(std::move(request));
    if (!sent)
        co_return refusal(messages::no_connection);

    auto reply = co_await read_service_json(std::move(*sent));
    if (!reply)
        co_return moldura::failure_of(std::move(reply));
    if (!is_authenticated(*reply))
        co_return forget_session();

    auto opened = co_await services.open_workspace(call.app, std::move(token));
    if (!opened)
        co_return moldura::failure_of(std::move(opened));
    co_return "connected";
}

} // namespace sorvi_desktop
