/*
 * Exercises the desktop sign-in flow through a Shell with a fake clock, a scripted HTTPS service
 * and a recorder of browser addresses and workspace tokens. login_start posts a fresh challenge to
 * START, checks the reply's request id and authorize path, opens the browser and stores a
 * PendingLogin. login_poll posts that attempt's id and verifier to EXCHANGE only inside its time
 * window, puts it back on "pending" and stores the token on success. Tests seed the store with
 * put, act through shell.call, then read it with take, which empties it, so each loop case starts
 * from a known store.
 */
#include "account_fixture.hpp"

#include "account/challenge.hpp"
#include "account/messages.hpp"

#include <future>

namespace sorvi_desktop::testing {
namespace {

using json = nlohmann::json;
using moldura::testing::window_options;

// Endpoint paths on which the fake service's replies are arranged and whose received requests are
// counted and inspected.
constexpr std::string_view START = "/api/desktop/start";
constexpr std::string_view EXCHANGE = "/api/desktop/exchange";
// Thirty-two lower-case hex digits; the start cases build 31- and 33-character variants by
// dropping or appending one character.
const std::string REQUEST_ID = "0123456789abcdef0123456789abcdef";
// Forty-three characters; the exchange cases build the 42- and 44-character variants from it by
// trimming or appending one character.
const std::string TOKEN = "q3Ysk2C9ZyW0bS1c-7mJt_pDfXo4eRnVhLuAiGwKz8E";

// Builds a start body whose path embeds the id verbatim, so id and path always agree; cases that
// need them to differ use with_path instead.
std::string start_reply(std::string_view request_id)
{
    return json {
        { "request_id", request_id },
        { "authorize_path", "/desktop/connect?request=" + std::string(request_id) }
    }.dump();
}

class DesktopConnect : public AccountSuite { };

// A stored attempt with its own id and a 43-character verifier, due now and expiring 100 s later,
// so a test can tell whether login_start replaced, dropped or kept it.
PendingLogin earlier_attempt(Clock::time_point now)
{
    return PendingLogin { "ffffffffffffffffffffffffffffffff", std::string(43, 'e'), now + 100s, now };
}

struct StartCase {
    std::string name;
    Reply reply;
    std::string_view sentence; // empty: the attempt is kept
    // Copied into the recorder before the call; false makes opening the browser fail.
    bool browser_opens = true;
};

TEST_F(DesktopConnect, StartChecksTheServiceReplyAndKeepsOnlyAnAttemptItOpenedInTheBrowser)
{
    // A valid id with upper-case letters; the test expects the stored attempt to hold it
    // unchanged, not lower-cased.
    const std::string mixed = "0123456789ABCDEFabcdef0123456789";
    const auto ok = [](std::string body) { return respond(200, {}, body); };
    // Lets a case pick the authorize path apart from the id, so only the path check can fail.
    const auto with_path = [](std::string_view id, std::string_view path) {
        return json { { "request_id", id }, { "authorize_path", path } }.dump();
    };
    // Grouped by the check that rejects them: id format, then authorize path, then status or "ok",
    // then non-JSON, size and transport failures, then the browser. A 201 is accepted but a 302 is
    // not, and an id sent as a JSON number is refused even though it has 32 digits.
    const StartCase cases[] = {
        { "lower-case digits", ok(start_reply(REQUEST_ID)), "" },
        { "mixed case, kept as received", ok(start_reply(mixed)), "" },
        { "further keys",
            ok(R"({"expires_in":300,"ok":true,"request_id":")" + REQUEST_ID
                + R"(","authorize_path":"/desktop/connect?request=)" + REQUEST_ID + R"(","x":[1]})"),
            "" },
        { "a 201", respond(201, {}, start_reply(REQUEST_ID)), "" },
        { "31 digits", ok(start_reply(REQUEST_ID.substr(1))), messages::invalid_connection_reply },
        { "33 digits", ok(start_reply(REQUEST_ID + "0")), messages::invalid_connection_reply },
        { "a letter beyond f", ok(start_reply("g" + REQUEST_ID.substr(1))),
            messages::invalid_connection_reply },
        { "a letter beyond F", ok(start_reply("G" + REQUEST_ID.substr(1))),
            messages::invalid_connection_reply },
        { "a non-ASCII character", ok(start_reply("é" + REQUEST_ID.substr(2))),
            messages::invalid_connection_reply },
        { "a space", ok(start_reply(" " + REQUEST_ID.substr(1))), messages::invalid_connection_reply },
        { "a number",
            ok(R"({"request_id":12345678901234567890123456789012,"authorize_path":"/desktop/connect?request=12345678901234567890123456789012"})"),
            messages::invalid_connection_reply },
        { "no request id", ok(R"({"authorize_path":"/desktop/connect?request="})"),
            messages::invalid_connection_reply },
        { "an array", ok("[" + start_reply(REQUEST_ID) + "]"), messages::invalid_connection_reply },
        { "null", ok("null"), messages::invalid_connection_reply },
        { "a string", ok(R"("0123456789abcdef0123456789abcdef")"), messages::invalid_connection_reply },
        { "an empty object", ok("{}"), messages::invalid_connection_reply },
        { "the path in another case",
            ok(with_path(
                mixed, "/desktop/connect?request=" + std::string("0123456789abcdefABCDEF0123456789"))),
            messages::invalid_authorization_address },
        { "a trailing slash", ok(with_path(REQUEST_ID, "/desktop/connect?request=" + REQUEST_ID + "/")),
            messages::invalid_authorization_address },
        { "an added query parameter",
            ok(with_path(REQUEST_ID, "/desktop/connect?request=" + REQUEST_ID + "&x=1")),
            messages::invalid_authorization_address },
        { "the origin in front",
            ok(with_path(REQUEST_ID, std::string(SERVICE_ORIGIN) + "/desktop/connect?request=" + REQUEST_ID)),
            messages::invalid_authorization_address },
        { "no authorize path", ok(json { { "request_id", REQUEST_ID } }.dump()),
            messages::invalid_authorization_address },
        { "a path that is no string",
            ok(R"({"request_id":")" + REQUEST_ID + R"(","authorize_path":["/desktop/connect?request=)"
                + REQUEST_ID + R"("]})"),
            messages::invalid_authorization_address },
        { "ok false",
            ok(R"({"ok":false,"request_id":")" + REQUEST_ID
                + R"(","authorize_path":"/desktop/connect?request=)" + REQUEST_ID + R"("})"),
            messages::could_not_complete },
        { "401 with an object", respond(401, {}, R"({"error":"unauthenticated"})"),
            messages::could_not_complete },
        { "500 with an HTML page",
            respond(500, { { "Content-Type", "text/html" } }, "<!doctype html><p>Erro</p>"),
            messages::reply_not_confirmed },
        { "a 302", respond(302, { { "Location", "/elsewhere" } }, start_reply(REQUEST_ID)),
            messages::could_not_complete },
        { "over the size limit", ok(std::string(65'537, ' ')), messages::invalid_service_reply },
        { "broken off",
            moldura::https::test_support::close_after(
                "HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"request_id\":"),
            messages::confirmation_not_received },
        { "closed before answering", moldura::https::test_support::close_after(""),
            messages::confirmation_not_sent },
        { "the browser cannot be opened", ok(start_reply(REQUEST_ID)), messages::system_browser_unavailable,
            false },
    };
    // One shell serves every case, so its counters keep growing; each case compares counts taken
    // just before its call.
    Shell shell({ window_options("control") }, clock, recorded);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Moving the clock an hour per case gives each case a fresh instant that lies past the
        // previous case's attempt.
        const auto now = clock->now() + 1h;
        clock->set(now);
        service().arrange(std::string(START), c.reply);
        // Seeding an earlier attempt before every call shows whether the outcome replaced it with
        // a new one or dropped it.
        shell.state().pending_login.put(earlier_attempt(now));
        recorded->browser_opens = c.browser_opens;
        const auto opened_before = recorded->addresses().size();
        const auto sent_before = service().requests_to(std::string(START)).size();

        auto answer = shell.call("control", "login_start");

        // take also empties the store, so nothing carries over to the next case.
        auto attempt = shell.state().pending_login.take();
        auto sent = service().requests_to(std::string(START));
        // Every case, refused ones included, sends exactly one request: the reply is checked only
        // after it is sent.
        ASSERT_EQ(sent.size(), sent_before + 1);
        const auto& request = sent.back();
        auto body = json::parse(request.body);
        EXPECT_EQ(request.method, "POST");
        // Rebuilding the body from its own challenge and comparing text requires exactly these two
        // members, in nlohmann's sorted key order, with no spaces.
        EXPECT_EQ(
            request.body, json({ { "challenge", body["challenge"] }, { "platform", "windows" } }).dump());
        EXPECT_EQ(body["challenge"].get<std::string>().size(), 43u);
        auto opened = recorded->addresses();
        if (c.sentence.empty()) {
            EXPECT_EQ(answer, answered("null"));
            ASSERT_TRUE(attempt);
            // The arranged reply holds raw HTTP bytes; the body starts after the first blank line,
            // so find returns its start and +4 skips the four bytes of "\r\n\r\n".
            auto id = json::parse(c.reply.bytes.substr(c.reply.bytes.find("\r\n\r\n") + 4))["request_id"];
            EXPECT_EQ(attempt->request_id, id.get<std::string>());
            EXPECT_EQ(attempt->verifier.size(), 43u);
            // The stored verifier must be the one whose challenge was sent.
            EXPECT_EQ(s256_challenge(attempt->verifier), body["challenge"]);
            // Each accepted case, including the one whose reply carries "expires_in":300, expects
            // expiry 300 s after the call.
            EXPECT_EQ(attempt->expires_at, now + 300s);
            // The first poll is due at once.
            EXPECT_EQ(attempt->next_poll_at, now);
            ASSERT_EQ(opened.size(), opened_before + 1);
            // The browser gets the service origin followed by the authorize path for the stored
            // id.
            EXPECT_EQ(opened.back(),
                std::string(SERVICE_ORIGIN) + "/desktop/connect?request=" + attempt->request_id);
        } else {
            EXPECT_EQ(answer, refused(c.sentence));
            // Any call that gets past the two refusals forgets the earlier attempt, also when it then fails.
            EXPECT_FALSE(attempt);
            // Only the browser failure gets far enough to try opening an address; it is recorded
            // even though the open fails.
            EXPECT_EQ(
                opened.size(), opened_before + (c.sentence == messages::system_browser_unavailable ? 1 : 0));
        }
    }
}

TEST_F(DesktopConnect, StartRefusedByTheGuardOrAnOpenWorkspaceKeepsTheEarlierAttemptAndSendsNothing)
{
    service().arrange(std::string(START), respond(200, {}, start_reply(REQUEST_ID)));
    // A workspace window is open beside the control window, which is what the control case is
    // refused for.
    Shell shell({ window_options("control"), window_options("workspace", "https://app.sorvi.com.br/app") },
        clock, recorded);
    // The call from the workspace is refused by the guard, the call from control because a
    // workspace is open; both refusals come before anything is sent.
    const struct {
        const char* caller;
        std::string_view sentence;
    } cases[] = {
        { "workspace", sorvi_desktop::messages::belongs_to_control_window },
        { "control", messages::close_workspace_first },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        // Re-seeded each case because take below empties the store.
        shell.state().pending_login.put(earlier_attempt(clock->now()));
        const auto sent_before = service().request_count();

        EXPECT_EQ(shell.call(c.caller, "login_start"), refused(c.sentence));

        auto attempt = shell.state().pending_login.take();
        ASSERT_TRUE(attempt);
        // Same id as the one seeded, so the earlier attempt was kept untouched.
        EXPECT_EQ(attempt->request_id, earlier_attempt(clock->now()).request_id);
        // request_count covers all paths, so no request of any kind went out.
        EXPECT_EQ(service().request_count(), sent_before);
        // No browser address was opened in either case.
        EXPECT_TRUE(recorded->addresses().empty());
    }
}

TEST_F(DesktopConnect, TwoStartsLeaveOnlyTheSecondAttemptWithAFreshChallenge)
{
    Shell shell({ window_options("control") }, clock, recorded);
    const std::string second_id = "fedcba9876543210fedcba9876543210";
    service().arrange(std::string(START), respond(200, {}, start_reply(REQUEST_ID)));
    ASSERT_EQ(shell.call("control", "login_start"), answered("null"));
    service().arrange(std::string(START), respond(200, {}, start_reply(second_id)));
    ASSERT_EQ(shell.call("control", "login_start"), answered("null"));

    // take returns the one held attempt and leaves the store empty: the second start replaced the
    // first rather than adding to it.
    auto attempt = shell.state().pending_login.take();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->request_id, second_id);
    EXPECT_TRUE(shell.state().pending_login.empty());
    auto sent = service().requests_to(std::string(START));
    ASSERT_GE(sent.size(), 2u);
    // The last two start bodies carry different challenges, so each start makes a new verifier.
    EXPECT_NE(
        json::parse(sent[sent.size() - 2].body)["challenge"], json::parse(sent.back().body)["challenge"]);
    // The stored verifier pairs with the second challenge, not the first.
    EXPECT_EQ(json::parse(sent.back().body)["challenge"], s256_challenge(attempt->verifier));
}

// ---- the poll ----

PendingLogin attempt_at(Clock::time_point expires_at, Clock::time_point next_poll_at)
{
    // A fixed id and a 43-character verifier (9 + 34), so each exchange body has a fixed length.
    return PendingLogin { REQUEST_ID, std::string("v3rIfIer-", 9) + std::string(34, 'x'), expires_at,
        next_poll_at };
}

// Times are offsets from each case's start; the attempt always expires at start + 300 s.
struct TimingCase {
    std::string name;
    std::chrono::seconds now; // from the attempt's start
    std::chrono::seconds next_poll_at;
    std::string_view sentence; // empty: "pending"
    // Whether one exchange request goes out.
    bool sends;
};

// A request goes out only when next_poll_at <= now < expires_at: 299 s sends, 300 s is already
// expired, and a poll before next_poll_at answers "pending" without contacting the service.
TEST_F(DesktopConnect, PollSendsOnlyBetweenTheNextPollAndTheExpiry)
{
    const TimingCase cases[] = {
        { "at the next poll", 0s, 0s, "", true },
        { "after the next poll", 3s, 2s, "", true },
        { "just before the next poll", 1s, 2s, "", false },
        { "long before the next poll", 0s, 200s, "", false },
        { "just before the expiry", 299s, 299s, "", true },
        { "at the expiry", 300s, 0s, messages::connection_expired, false },
        { "after the expiry", 301s, 0s, messages::connection_expired, false },
        { "after the expiry, the next poll still ahead", 301s, 400s, messages::connection_expired, false },
    };
    // One pending reply serves every case, as only the timing differs.
    service().arrange(std::string(EXCHANGE), respond(200, {}, R"({"pending":true})"));
    Shell shell({ window_options("control") }, clock, recorded);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = clock->now() + 1h;
        const auto stored = attempt_at(start + 300s, start + c.next_poll_at);
        shell.state().pending_login.put(stored);
        clock->set(start + c.now);
        const auto sent_before = service().requests_to(std::string(EXCHANGE)).size();

        auto answer = shell.call("control", "login_poll");

        auto after = shell.state().pending_login.take();
        auto sent = service().requests_to(std::string(EXCHANGE));
        // A poll that is too early or expired sends nothing.
        EXPECT_EQ(sent.size(), sent_before + (c.sends ? 1 : 0));
        if (!c.sentence.empty()) {
            EXPECT_EQ(answer, refused(c.sentence));
            // An expired attempt is removed, not put back.
            EXPECT_FALSE(after);
            // Nothing is left for a further poll.
            EXPECT_EQ(shell.call("control", "login_poll"), refused(messages::start_another_connection));
            continue;
        }
        EXPECT_EQ(answer, answered(R"("pending")"));
        ASSERT_TRUE(after);
        // Whether or not it sends, the attempt keeps its id, verifier and expiry.
        EXPECT_EQ(after->request_id, stored.request_id);
        EXPECT_EQ(after->verifier, stored.verifier);
        EXPECT_EQ(after->expires_at, stored.expires_at);
        // A pending answer moves the next poll 4 s past its arrival; a poll too early changes nothing.
        EXPECT_EQ(after->next_poll_at, c.sends ? start + c.now + 4s : stored.next_poll_at);
        if (c.sends) {
            EXPECT_EQ(sent.back().method, "POST");
            EXPECT_EQ(sent.back().body,
                R"({"request_id":")" + stored.request_id + R"(","verifier":")" + stored.verifier + R"("})");
            // 15 characters of opening text, 32 of id, 14 between, 43 of verifier and 2 closing
            // make 106.
            EXPECT_EQ(sent.back().body.size(), 106u);
        }
    }
}

TEST_F(DesktopConnect, PollWithoutAnAttemptSendsNothing)
{
    Shell shell({ window_options("control") }, clock, recorded);
    const auto sent_before = service().request_count();
    // With nothing stored, the poll is refused before any request.
    EXPECT_EQ(shell.call("control", "login_poll"), refused(messages::start_another_connection));
    EXPECT_EQ(service().request_count(), sent_before);
}

// Whether the attempt is back in the store after the poll or gone.
enum class After { PutBack, Dropped };

struct ExchangeCase {
    std::string name;
    Reply reply;
    std::string expected; // the page's answer
    After attempt;
    std::optional<std::string> stored; // the token in the store afterwards
    // Copied to the recorder so that opening the workspace fails with this sentence; nullopt lets
    // it open.
    std::optional<std::string> refusal = std::nullopt; // what the workspace answers
};

// "pending" must be boolean true and wins over a token beside it; otherwise a 43-character
// session_token without padding, '+', '/', spaces or non-ASCII connects. A bad status or
// "ok":false refuses and drops the attempt.
TEST_F(DesktopConnect, PollTellsPendingFromATokenAndStoresOnlyAWellFormedOne)
{
    const auto ok = [](std::string body) { return respond(200, {}, body); };
    const auto token = [](std::string value) { return json { { "session_token", value } }.dump(); };
    const std::string connected = answered(R"("connected")");
    const std::string pending = answered(R"("pending")");
    const std::string bad = refused(messages::invalid_credential_received);
    const std::string escaped = R"({"session_token":"\u0071)" + TOKEN.substr(1) + R"("})";
    const ExchangeCase cases[] = {
        { "pending", ok(R"({"pending":true})"), pending, After::PutBack, std::nullopt },
        { "pending beside a token", ok(R"({"pending":true,"session_token":")" + TOKEN + R"("})"), pending,
            After::PutBack, std::nullopt },
        { "pending false and a token", ok(R"({"pending":false,"session_token":")" + TOKEN + R"("})"),
            connected, After::Dropped, TOKEN },
        { "a token alone", ok(token(TOKEN)), connected, After::Dropped, TOKEN },
        { "a token with an escaped character", ok(escaped), connected, After::Dropped, TOKEN },
        { "a token beside other members", ok(R"({"a":1,"ok":true,"session_token":")" + TOKEN + R"("})"),
            connected, After::Dropped, TOKEN },
        { "pending 1", ok(R"({"pending":1})"), bad, After::Dropped, std::nullopt },
        { "pending \"true\"", ok(R"({"pending":"true"})"), bad, After::Dropped, std::nullopt },
        { "an empty object", ok("{}"), bad, After::Dropped, std::nullopt },
        { "an array", ok("[]"), bad, After::Dropped, std::nullopt },
        { "a string", ok("\"" + TOKEN + "\""), bad, After::Dropped, std::nullopt },
        { "a number", ok("7"), bad, After::Dropped, std::nullopt },
        { "null", ok("null"), bad, After::Dropped, std::nullopt },
        { "true", ok("true"), bad, After::Dropped, std::nullopt },
        { "false", ok("false"), bad, After::Dropped, std::nullopt },
        { "42 characters", ok(token(TOKEN.substr(1))), bad, After::Dropped, std::nullopt },
        { "44 characters", ok(token(TOKEN + "a")), bad, After::Dropped, std::nullopt },
        { "padding", ok(token(TOKEN.substr(1) + "=")), bad, After::Dropped, std::nullopt },
        { "a plus sign", ok(token("+" + TOKEN.substr(1))), bad, After::Dropped, std::nullopt },
        { "a slash", ok(token("/" + TOKEN.substr(1))), bad, After::Dropped, std::nullopt },
        { "a space", ok(token(" " + TOKEN.substr(1))), bad, After::Dropped, std::nullopt },
        { "a non-ASCII letter", ok(token("é" + TOKEN.substr(2))), bad, After::Dropped, std::nullopt },
        { "a number as token", ok(R"({"session_token":12})"), bad, After::Dropped, std::nullopt },
        { "401 with an object", respond(401, {}, R"({"pending":true})"),
            refused(messages::could_not_complete), After::Dropped, std::nullopt },
        { "ok false beside pending", ok(R"({"ok":false,"pending":true})"),
            refused(messages::could_not_complete), After::Dropped, std::nullopt },
        { "500 with an HTML page", respond(500, {}, "<html>Erro</html>"),
            refused(messages::reply_not_confirmed), After::Dropped, std::nullopt },
        { "the workspace does not open", ok(token(TOKEN)),
            refused("Aguarde a atualização antes de abrir a Sorvi."), After::Dropped, TOKEN,
            "Aguarde a atualização antes de abrir a Sorvi." },
    };
    Shell shell({ window_options("control") }, clock, recorded);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the stored token so stored_token reflects this case alone.
        forget_token();
        const auto now = clock->now() + 1h;
        clock->set(now);
        service().arrange(std::string(EXCHANGE), c.reply);
        // An attempt due at once, so every case sends.
        shell.state().pending_login.put(attempt_at(now + 300s, now));
        {
            // workspace_refusal is set under the recorder's mutex, as the recorder's own members
            // are.
            std::lock_guard lock(recorded->mutex);
            recorded->workspace_refusal = c.refusal;
        }
        const auto opened_before = recorded->tokens().size();
        const auto sent_before = service().requests_to(std::string(EXCHANGE)).size();

        EXPECT_EQ(shell.call("control", "login_poll"), c.expected);

        // Each case, accepted or refused, sends exactly one exchange.
        EXPECT_EQ(service().requests_to(std::string(EXCHANGE)).size(), sent_before + 1);
        auto after = shell.state().pending_login.take();
        if (c.attempt == After::PutBack) {
            ASSERT_TRUE(after);
            // A pending answer sets the next poll 4 s after it arrived.
            EXPECT_EQ(after->next_poll_at, now + 4s);
        } else {
            EXPECT_FALSE(after);
        }
        EXPECT_EQ(stored_token(), c.stored);
        auto opened = recorded->tokens();
        // The workspace is opened exactly when a token was stored, including the case where it
        // then refuses.
        ASSERT_EQ(opened.size(), opened_before + (c.stored ? 1 : 0));
        if (c.stored) {
            EXPECT_EQ(opened.back(), *c.stored);
        }
    }
}

// Expiry is checked before sending only: an answer that arrives late is still taken.
TEST_F(DesktopConnect, AnAnswerThatArrivesAfterTheExpiryStillCounts)
{
    Shell shell({ window_options("control") }, clock, recorded);
    const auto start = clock->now();
    // Ten seconds past the attempt's 300 s expiry.
    const auto late = start + 310s;
    // The service answers once the attempt's time is up.
    const auto answering_late = [this, late](std::string body) {
        // The handler moves the clock when the request is served, so the answer arrives after
        // expiry.
        return [clock = clock, late, body](const ReceivedRequest&) {
            clock->set(late);
            return respond(200, {}, body);
        };
    };

    service().arrange(std::string(EXCHANGE), answering_late(R"({"pending":true})"));
    shell.state().pending_login.put(attempt_at(start + 300s, start));
    EXPECT_EQ(shell.call("control", "login_poll"), answered(R"("pending")"));
    auto after = shell.state().pending_login.take();
    ASSERT_TRUE(after);
    // Put back with next poll at start + 314 s, though the attempt expired at start + 300 s.
    EXPECT_EQ(after->next_poll_at, late + 4s);
    shell.state().pending_login.put(*after);
    // The next poll is refused because now (start + 310 s) is past the expiry.
    EXPECT_EQ(shell.call("control", "login_poll"), refused(messages::connection_expired));

    // Rewinds so the second attempt is again inside its window when sent.
    clock->set(start);
    service().arrange(std::string(EXCHANGE), answering_late(json { { "session_token", TOKEN } }.dump()));
    shell.state().pending_login.put(attempt_at(start + 300s, start));
    EXPECT_EQ(shell.call("control", "login_poll"), answered(R"("connected")"));
    // The late token is stored even though the attempt had expired by then.
    EXPECT_EQ(stored_token(), TOKEN);
}

TEST_F(DesktopConnect, AnOverlappingPollFindsNoAttemptAndTheFirstGoesOn)
{
    Shell shell({ window_options("control") }, clock, recorded);
    std::promise<void> release;
    auto released = release.get_future().share();
    // The handler blocks until release is set, holding the first poll mid-exchange; a
    // shared_future is captured so the handler can be copied.
    service().arrange(std::string(EXCHANGE), [released](const ReceivedRequest&) {
        released.wait();
        return respond(200, {}, R"({"pending":true})");
    });
    shell.state().pending_login.put(attempt_at(clock->now() + 300s, clock->now()));
    const auto sent_before = service().request_count();

    // page_sends returns a future at once instead of waiting for the answer.
    auto first = shell.backend->page_sends("control", R"({"cmd":"login_poll","payload":{}})");
    // Waiting for the first request to reach the service means the first poll has already taken
    // the attempt out of the store.
    ASSERT_TRUE(service().wait_for_requests(sent_before + 1));
    auto second = shell.call("control", "login_poll");
    // Released only after the second poll has answered, so the two overlap.
    release.set_value();

    EXPECT_EQ(second, refused(messages::start_another_connection));
    ASSERT_EQ(first.wait_for(moldura::testing::scaled(20s)), std::future_status::ready);
    EXPECT_EQ(first.get(), answered(R"("pending")"));
    // The first poll put the attempt back after its pending answer.
    EXPECT_TRUE(shell.state().pending_login.take());
    // The overlapping poll sent nothing.
    EXPECT_EQ(service().request_count(), sent_before + 1);
}

TEST_F(DesktopConnect, StartThenPollsUntilConnected)
{
    Shell shell({ window_options("control") }, clock, recorded);
    service().arrange(std::string(START), respond(200, {}, start_reply(REQUEST_ID)));
    ASSERT_EQ(shell.call("control", "login_start"), answered("null"));
    // login_start sets the attempt's first poll to this instant.
    const auto start = clock->now();

    service().arrange(std::string(EXCHANGE), respond(200, {}, R"({"pending":true})"));
    // Due at start, so it sends and moves the next poll to start + 4 s.
    EXPECT_EQ(shell.call("control", "login_poll"), answered(R"("pending")"));
    clock->set(start + 3s);
    // At 3 s the poll is still early and answers "pending" without sending.
    EXPECT_EQ(shell.call("control", "login_poll"), answered(R"("pending")"));
    // At 4 s the poll is due again.
    clock->set(start + 4s);
    service().arrange(std::string(EXCHANGE), respond(200, {}, json { { "session_token", TOKEN } }.dump()));
    EXPECT_EQ(shell.call("control", "login_poll"), answered(R"("connected")"));
    // Connecting removed the attempt, so a further poll finds none.
    EXPECT_EQ(shell.call("control", "login_poll"), refused(messages::start_another_connection));

    auto exchanges = service().requests_to(std::string(EXCHANGE));
    // At least the exchanges at start and at start + 4 s.
    ASSERT_GE(exchanges.size(), 2u);
    // The verifier sent is the one whose challenge started the attempt.
    auto verifier = json::parse(exchanges.back().body)["verifier"].get<std::string>();
    auto challenge = json::parse(service().requests_to(std::string(START)).back().body)["challenge"];
    EXPECT_EQ(s256_challenge(verifier), challenge);
    // Exchange requests carry the service origin and the X-Sorvi-Review header.
    EXPECT_EQ(exchanges.back().header("Origin"), SERVICE_ORIGIN);
    EXPECT_EQ(exchanges.back().header("X-Sorvi-Review"), "1");
    EXPECT_EQ(stored_token(), TOKEN);
    // The workspace was opened once, with the stored token.
    EXPECT_EQ(recorded->tokens(), std::vector<std::string> { TOKEN });
}

} // namespace
} // namespace sorvi_desktop::testing
