/*
 * Checks restore_session in the control window: it reads the stored token, sends it as a cookie in
 * a GET to /api/session, and from the reply either answers connected and opens the workspace with
 * the token, answers login and deletes the token, or refuses with a sentence and keeps it. One
 * table drives the reply shapes, transport failures and tokens that cannot go in a header through
 * a single shell. Separate tests cover an open workspace, a credential removed mid-request, stored
 * bytes that are not text, a caller other than the control window, and a refused connection.
 */
#include "account_fixture.hpp"

#include "account/messages.hpp"

#include "refusing_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace sorvi_desktop::testing {
namespace {

using moldura::https::test_support::close_after;
using moldura::testing::window_options;

const std::string SESSION = "/api/session";
const std::string TOKEN = "q3Ysk2C9ZyW0bS1c-7mJt_pDfXo4eRnVhLuAiGwKz8E";
// Set as the workspace's refusal in one case, to show the shell passes that sentence back
// unchanged while keeping the token.
const std::string WAIT_FOR_UPDATE = "Aguarde a atualização antes de abrir a Sorvi.";

class SessionCheck : public AccountSuite { };

enum class Token { Kept, Gone };

struct CheckCase {
    std::string name;
    std::optional<std::string> stored; // nothing: no credential
    Reply reply;
    std::string expected;
    Token token;
    // Whether a GET reaches the service; false for a missing credential and for tokens refused
    // before sending.
    bool sends = true;
    // Whether the workspace is opened with the stored token, which only the connected answer does.
    bool opens = false;
    std::optional<std::string> refusal = std::nullopt; // what the workspace answers
};

TEST_F(SessionCheck, KeepsTheTokenUnlessAnAcceptedReplyDoesNotConfirmTheSession)
{
    const auto ok = [](std::string body) { return respond(200, {}, body); };
    const std::string connected = answered(R"("connected")");
    const std::string login = answered(R"("login")");
    // As the cases expect, only a top-level object whose last "authenticated" member is the
    // boolean true confirms the session; any other 200 JSON deletes the token, and a failed
    // request keeps it. Tokens with a line feed, carriage return, NUL, DEL or escape are refused
    // with no_connection and nothing is sent.
    const CheckCase cases[] = {
        { "no credential", std::nullopt, ok(R"({"authenticated":true})"), login, Token::Gone, false },
        { "authenticated", TOKEN, ok(R"({"authenticated":true})"), connected, Token::Kept, true, true },
        { "authenticated beside other members", TOKEN, ok(R"({"authenticated":true,"ok":true,"user":{}})"),
            connected, Token::Kept, true, true },
        { "authenticated false, then true", TOKEN, ok(R"({"authenticated":false,"authenticated":true})"),
            connected, Token::Kept, true, true },
        { "authenticated, the workspace refuses", TOKEN, ok(R"({"authenticated":true})"),
            refused(WAIT_FOR_UPDATE), Token::Kept, true, true, WAIT_FOR_UPDATE },
        { "authenticated false", TOKEN, ok(R"({"authenticated":false})"), login, Token::Gone },
        { "authenticated true, then false", TOKEN, ok(R"({"authenticated":true,"authenticated":false})"),
            login, Token::Gone },
        { "an empty object", TOKEN, ok("{}"), login, Token::Gone },
        { "authenticated \"true\"", TOKEN, ok(R"({"authenticated":"true"})"), login, Token::Gone },
        { "authenticated 1", TOKEN, ok(R"({"authenticated":1})"), login, Token::Gone },
        { "authenticated null", TOKEN, ok(R"({"authenticated":null})"), login, Token::Gone },
        { "Authenticated, another name", TOKEN, ok(R"({"Authenticated":true})"), login, Token::Gone },
        { "a bare true", TOKEN, ok("true"), login, Token::Gone },
        { "an array", TOKEN, ok(R"([{"authenticated":true}])"), login, Token::Gone },
        { "401 with an object", TOKEN, respond(401, {}, R"({"authenticated":false})"),
            refused(messages::could_not_complete), Token::Kept },
        { "500 with an HTML page", TOKEN,
            respond(500, { { "Content-Type", "text/html" } }, "<html>Erro</html>"),
            refused(messages::reply_not_confirmed), Token::Kept },
        { "ok false beside authenticated", TOKEN, ok(R"({"authenticated":true,"ok":false})"),
            refused(messages::could_not_complete), Token::Kept },
        { "a 302", TOKEN, respond(302, { { "Location", "/api/session/" } }, R"({"authenticated":false})"),
            refused(messages::could_not_complete), Token::Kept },
        { "over the size limit", TOKEN, ok(R"({"authenticated":false})" + std::string(65'537, ' ')),
            refused(messages::invalid_service_reply), Token::Kept },
        { "broken off", TOKEN,
            close_after("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"authenticated\":"),
            refused(messages::confirmation_not_received), Token::Kept },
        { "closed before answering", TOKEN, close_after(""), refused(messages::no_connection), Token::Kept },
        { "a token with a line feed", TOKEN.substr(0, 20) + "\n" + TOKEN.substr(20),
            ok(R"({"authenticated":false})"), refused(messages::no_connection), Token::Kept, false },
        { "a token with a carriage return", "a\rb", ok(R"({"authenticated":false})"),
            refused(messages::no_connection), Token::Kept, false },
        { "a token ending in NUL", std::string(TOKEN + '\0'), ok(R"({"authenticated":false})"),
            refused(messages::no_connection), Token::Kept, false },
        { "a token with DEL", "a\x7F", ok(R"({"authenticated":false})"), refused(messages::no_connection),
            Token::Kept, false },
        { "a token with an escape", "a\x1B[0m", ok(R"({"authenticated":false})"),
            refused(messages::no_connection), Token::Kept, false },
        // Any other form goes to the service unchanged, and its reply decides.
        { "a token with a tab", "a\tb", ok(R"({"authenticated":true})"), connected, Token::Kept, true, true },
        { "a short token", "abc", ok(R"({"authenticated":false})"), login, Token::Gone },
        { "an empty token", "", ok(R"({"authenticated":false})"), login, Token::Gone },
        { "a token with other characters", "ção; other=1", ok(R"({"authenticated":true})"), connected,
            Token::Kept, true, true },
    };
    // One shell serves every case; each case resets the store, the arranged reply and the
    // workspace refusal itself.
    Shell shell({ window_options("control") }, clock, recorded);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous case left, so a case without a credential really starts
        // with none.
        forget_token();
        if (c.stored)
            store_token(*c.stored);
        service().arrange(SESSION, c.reply);
        {
            // The recorder's fields are set under its mutex.
            std::lock_guard lock(recorded->mutex);
            recorded->workspace_refusal = c.refusal;
        }
        const auto opened_before = recorded->tokens().size();
        // Taken before the call, so the size check allows exactly one new GET, or none when sends
        // is false.
        const auto sent_before = service().requests_to(SESSION);

        EXPECT_EQ(shell.call("control", "restore_session"), c.expected);

        auto sent = service().requests_to(SESSION);
        ASSERT_EQ(sent.size(), sent_before.size() + (c.sends ? 1 : 0));
        if (c.sends) {
            const auto& request = sent.back();
            EXPECT_EQ(request.method, "GET");
            // The cookie carries the stored bytes unchanged, including a tab or non-ASCII text.
            EXPECT_EQ(request.header("Cookie"), "sorvi_session=" + *c.stored);
            // Unlike the POST envelope, the GET sends no Origin or review header; header_names
            // below confirms only four headers.
            EXPECT_EQ(request.header("Origin"), std::nullopt);
            EXPECT_EQ(request.header("X-Sorvi-Review"), std::nullopt);
            EXPECT_EQ(request.body, "");
            EXPECT_EQ(request.header_names(),
                (std::multiset<std::string> { "host", "user-agent", "accept", "cookie" }));
        }
        // For Kept the store must still hold exactly what was stored, which for "no credential" is
        // nothing.
        EXPECT_EQ(stored_token(), c.token == Token::Kept ? c.stored : std::nullopt);
        auto opened = recorded->tokens();
        ASSERT_EQ(opened.size(), opened_before + (c.opens ? 1 : 0));
        if (c.opens) {
            EXPECT_EQ(opened.back(), *c.stored);
        }
    }
}

TEST_F(SessionCheck, AnOpenWorkspaceStaysWhenTheSessionEnds)
{
    Shell shell({ window_options("control"), window_options("workspace", "https://app.sorvi.com.br/app") },
        clock, recorded);
    store_token(TOKEN);
    service().arrange(SESSION, respond(200, {}, R"({"authenticated":false})"));

    EXPECT_EQ(shell.call("control", "restore_session"), answered(R"("login")"));

    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_TRUE(shell.backend->window("workspace"));
    // Answering login neither closes nor destroys a workspace that is already open.
    EXPECT_TRUE(shell.backend->destroyed().empty());
    EXPECT_TRUE(recorded->tokens().empty());
}

TEST_F(SessionCheck, ACredentialGoneBeforeTheDeletionStillAnswersLogin)
{
    Shell shell({ window_options("control") }, clock, recorded);
    store_token(TOKEN);
    // Another program removes the credential while the service answers.
    service().arrange(SESSION, [](const ReceivedRequest&) {
        // The credential is already gone when the shell goes to delete it, yet the answer is still
        // login.
        forget_token();
        return respond(200, {}, R"({"authenticated":false})");
    });

    EXPECT_EQ(shell.call("control", "restore_session"), answered(R"("login")"));
    EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(SessionCheck, StoredBytesThatAreNotTextAreKeptAndNothingIsSent)
{
    Shell shell({ window_options("control") }, clock, recorded);
    auto entry = credential();
    // secret-tool store reads the secret from standard input, so the two bytes written below land
    // under the same service and user the shell reads.
    std::string store = "secret-tool store --label='stored by another program' service '" + entry.service()
        + "' username '" + entry.user() + "'";
    std::FILE* pipe = ::popen(store.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    std::fwrite("\xFF\xFE", 1, 2, pipe);
    int status = ::pclose(pipe);
    // pclose returns the wait status; only a normal exit with status 0 means the bytes were
    // stored.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto sent_before = service().request_count();

    EXPECT_EQ(shell.call("control", "restore_session"), refused(messages::credential_unreadable));

    EXPECT_EQ(service().request_count(), sent_before);
    auto read = read_secret(entry);
    ASSERT_FALSE(read);
    // read_secret reports the value as NotText and leaves it in place, while the shell sent
    // nothing.
    EXPECT_EQ(read.error().kind, CredentialFailure::Kind::NotText);
}

TEST_F(SessionCheck, ACallerOtherThanTheControlWindowIsRefusedBeforeTheStore)
{
    Shell shell({ window_options("control"), window_options("workspace", "https://app.sorvi.com.br/app") },
        clock, recorded);
    store_token(TOKEN);
    service().arrange(SESSION, respond(200, {}, R"({"authenticated":false})"));
    // Once the control page reports the workspace's address, the control window is refused too;
    // neither call reaches the store or the service.
    shell.backend->page_reports_address("control", "https://app.sorvi.com.br/app");
    const auto sent_before = service().request_count();

    EXPECT_EQ(shell.call("workspace", "restore_session"),
        refused(sorvi_desktop::messages::belongs_to_control_window));
    EXPECT_EQ(shell.call("control", "restore_session"),
        refused(sorvi_desktop::messages::belongs_to_control_window));

    EXPECT_EQ(service().request_count(), sent_before);
    EXPECT_EQ(stored_token(), TOKEN);
}

TEST_F(SessionCheck, NoConnectionKeepsTheToken)
{
    RefusingPort refusing;
    set_proxy("http://127.0.0.1:" + std::to_string(refusing.port()));
    store_token(TOKEN);
    std::string answer;
    {
        // The shell is built after the proxy points at the refusing port and destroyed before it
        // is reset, so the proxy never changes under a live client, and later tests reach the
        // service again.
        Shell shell({ window_options("control") }, clock, recorded);
        answer = shell.call("control", "restore_session");
    }
    set_proxy(service().proxy_url());

    EXPECT_EQ(answer, refused(messages::no_connection));
    EXPECT_EQ(stored_token(), TOKEN);
    EXPECT_TRUE(recorded->tokens().empty());
}

} // namespace
} // namespace sorvi_desktop::testing
