// The session check and the desktop connect when the Secret Service's collection is locked and stays
// locked. Each test locks the collection of its session for good, so CTest runs each in a session of its
// own.

#include "account_fixture.hpp"

#include "account/messages.hpp"

#include "locked_keyring.hpp"

namespace sorvi_desktop::testing {
namespace {

using json = nlohmann::json;
using moldura::testing::window_options;

const std::string SESSION = "/api/session";
const std::string START = "/api/desktop/start";
const std::string EXCHANGE = "/api/desktop/exchange";
const std::string TOKEN = "q3Ysk2C9ZyW0bS1c-7mJt_pDfXo4eRnVhLuAiGwKz8E";
const std::string NEW_TOKEN = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

class LockedStore : public AccountSuite { };

TEST_F(LockedStore, TheSessionCheckCannotOpenTheCredentialAndSendsNothing)
{
    Shell shell({ window_options("control") }, clock, recorded);
    store_token(TOKEN);
    // Locking after storing leaves the item in place with its secret unreadable, so the session
    // check must stop before any request; the count at 32 is taken after arrange so it covers only
    // the call's own requests.
    lock_default_collection();
    service().arrange(SESSION, respond(200, {}, R"({"authenticated":false})"));
    const auto sent_before = service().request_count();

    EXPECT_EQ(shell.call("control", "restore_session"), refused(messages::credential_unreadable));

    EXPECT_EQ(service().request_count(), sent_before);
    EXPECT_EQ(items_under(credential()), (ItemsFound { 0, 1 }));
    EXPECT_TRUE(recorded->tokens().empty());
}

TEST_F(LockedStore, TheSessionCheckCannotRemoveACredentialLockedWhileTheServiceAnswers)
{
    Shell shell({ window_options("control") }, clock, recorded);
    store_token(TOKEN);
    // The lock runs inside the answer, after the token was already read and sent, so the read
    // succeeds and only the removal that follows authenticated:false meets the locked collection.
    service().arrange(SESSION, [](const ReceivedRequest&) {
        lock_default_collection();
        return respond(200, {}, R"({"authenticated":false})");
    });

    EXPECT_EQ(shell.call("control", "restore_session"), refused(messages::credential_not_removed));

    EXPECT_EQ(service().requests_to(SESSION).size(), 1u);
    EXPECT_EQ(items_under(credential()), (ItemsFound { 0, 1 }));
}

TEST_F(LockedStore, TheDesktopConnectCannotStoreTheNewSession)
{
    Shell shell({ window_options("control") }, clock, recorded);
    store_token(TOKEN);
    service().arrange(START,
        respond(200, {},
            json { { "request_id", "0123456789abcdef0123456789abcdef" },
                { "authorize_path", "/desktop/connect?request=0123456789abcdef0123456789abcdef" } }
                .dump()));
    // login_start runs while the collection is still open, so storing NEW_TOKEN after the exchange
    // is the first step that meets the lock.
    ASSERT_EQ(shell.call("control", "login_start"), answered("null"));
    lock_default_collection();
    service().arrange(EXCHANGE, respond(200, {}, json { { "session_token", NEW_TOKEN } }.dump()));

    EXPECT_EQ(shell.call("control", "login_poll"), refused(messages::session_not_stored));

    EXPECT_EQ(service().requests_to(EXCHANGE).size(), 1u);
    EXPECT_EQ(items_under(credential()), (ItemsFound { 0, 1 }));
    // No workspace is opened with the new token, since it could not be stored.
    EXPECT_TRUE(recorded->tokens().empty());
}

} // namespace
} // namespace sorvi_desktop::testing
