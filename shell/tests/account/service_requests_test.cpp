/*
 * Exercises post_service_json against the shared loopback service that clients reach as their
 * proxy. The tests cover how each kind of HTTP reply becomes a JSON value or a fixed sentence, the
 * exact request it sends, how it drops an oversized body, and how it fails when the body cannot be
 * encoded or the proxy refuses. Each call runs as a coroutine on an io_context that runs until the
 * call completes. Results are checked against the requests the server recorded for each path.
 */
#include "account/messages.hpp"
#include "account/service_requests.hpp"

#include "refusing_port.hpp"
#include "service_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace sorvi_desktop {
namespace {

using namespace std::chrono_literals;
using namespace moldura::https::test_support;
using namespace sorvi_desktop::testing;
using json = nlohmann::json;
using Outcome = std::expected<json, Message>;
using Names = std::multiset<std::string>;

// Every client of these tests reaches SERVICE_ORIGIN through the service acting as its proxy.
class ServiceRequests : public ServiceSuite {
protected:
    static void arrange(const std::string& path, Reply reply) { service().arrange(path, std::move(reply)); }
    static const TestServer& server() { return service().server(); }
    static std::vector<ReceivedRequest> requests_to(const std::string& path)
    {
        return service().requests_to(path);
    }
};

// The result goes into out because the task is spawned detached, so any return value would be
// discarded; callers read out after the context has run.
boost::asio::awaitable<void> post_as_task(
    const moldura::https::Client& client, std::string path, json body, std::optional<Outcome>& out)
{
    out = co_await post_service_json(client, std::move(path), std::move(body));
}

// Runs a private io_context with a single task. run returns once that task has finished, and by
// then it has set outcome, which is then moved out.
Outcome post(const moldura::https::Client& client, std::string path, json body)
{
    boost::asio::io_context context;
    std::optional<Outcome> outcome;
    boost::asio::co_spawn(
        context, post_as_task(client, std::move(path), std::move(body), outcome), boost::asio::detached);
    context.run();
    return std::move(*outcome);
}

// Builds only the status line plus whatever follows it; callers add the blank line, e.g. head(204,
// "\r\n") gives "HTTP/1.1 204 Scripted\r\n\r\n".
std::string head(int status, std::string_view extra = "")
{
    return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n" + std::string(extra);
}

// Gives depth nested empty arrays, e.g. nested(3) is "[[[]]]", used to probe where the nesting
// limit falls between 127 and 128 levels.
std::string nested(int depth)
{
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

enum class Waits { No, ForTheTimeOut };

// A case expects success when value is set and the failure sentence otherwise; waits picks which
// client carries it.
struct ReplyCase {
    std::string name;
    Reply reply;
    std::optional<json> value; // the value handed back, or else
    std::string_view sentence; // the sentence
    Waits waits = Waits::No;
};

// Every case runs at once, each on a path of its own, so that the time-outs run out together.
TEST_F(ServiceRequests, AnswersEveryKindOfReplyWithItsValueOrSentence)
{
    // Two quotes plus SERVICE_REPLY_LIMIT - 2 letters make a body of exactly SERVICE_REPLY_LIMIT
    // bytes; the case that appends one space is one byte over.
    const std::string exact = "\"" + std::string(SERVICE_REPLY_LIMIT - 2, 'a') + "\"";
    const std::string html = "<!doctype html><title>Erro</title><p>Falha interna.</p>";
    const json object = { { "ok", true }, { "request_id", "0123456789abcdef0123456789ABCDEF" } };
    // Declares chunked encoding and sends one five-byte chunk with no closing zero-length chunk,
    // so close_after cuts the body short in the middle.
    const std::string one_chunk = "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n";
    // As the cases expect: a 2xx reply with exactly one JSON value is handed back; a non-2xx reply
    // with JSON gives could_not_complete; a body that is not one JSON value gives
    // reply_not_confirmed. A top-level object is refused only when its last "ok" member is the
    // boolean false, so duplicates resolve to the later one and nested or differently cased
    // members do not count.
    const ReplyCase cases[] = {
        { "200 with an object", respond(200, {}, object.dump()), object, "" },
        { "201 with an object", respond(201, {}, R"({"ok":true})"), json { { "ok", true } }, "" },
        { "299 with an object", respond(299, {}, R"({"a":1})"), json { { "a", 1 } }, "" },
        { "200, exactly the limit", respond(200, {}, exact), json(std::string(SERVICE_REPLY_LIMIT - 2, 'a')),
            "" },
        { "200, one byte over the limit", respond(200, {}, exact + " "), std::nullopt,
            messages::invalid_service_reply },
        { "500, HTML over the limit", respond(500, {}, std::string(SERVICE_REPLY_LIMIT + 1, '<')),
            std::nullopt, messages::invalid_service_reply },
        { "200 with an empty body", respond(200, {}, ""), std::nullopt, messages::reply_not_confirmed },
        { "204 with no body", stall_after(head(204, "\r\n")), std::nullopt, messages::reply_not_confirmed },
        { "500 with an HTML page", respond(500, { { "Content-Type", "text/html" } }, html), std::nullopt,
            messages::reply_not_confirmed },
        { "401 with an object", respond(401, {}, R"({"error":"unauthenticated"})"), std::nullopt,
            messages::could_not_complete },
        { "500 with an object", respond(500, {}, R"({"ok":true})"), std::nullopt,
            messages::could_not_complete },
        { "302 with an object", respond(302, { { "Location", "/elsewhere" } }, R"({"moved":true})"),
            std::nullopt, messages::could_not_complete },
        { "302 with no body", respond(302, { { "Location", "/elsewhere" } }, ""), std::nullopt,
            messages::reply_not_confirmed },
        { "ok false beside other members", respond(200, {}, R"({"a":1,"ok":false,"z":[]})"), std::nullopt,
            messages::could_not_complete },
        { "ok true", respond(200, {}, R"({"ok":true})"), json { { "ok", true } }, "" },
        { "ok null", respond(200, {}, R"({"ok":null})"), json { { "ok", nullptr } }, "" },
        { "ok 0", respond(200, {}, R"({"ok":0})"), json { { "ok", 0 } }, "" },
        { "ok \"false\"", respond(200, {}, R"({"ok":"false"})"), json { { "ok", "false" } }, "" },
        { "ok false nested in an array", respond(200, {}, R"([{"ok":false}])"),
            json::array({ json { { "ok", false } } }), "" },
        { "ok false nested in an object", respond(200, {}, R"({"inner":{"ok":false}})"),
            json { { "inner", { { "ok", false } } } }, "" },
        { "OK false, another name", respond(200, {}, R"({"OK":false})"), json { { "OK", false } }, "" },
        { "ok true, then false", respond(200, {}, R"({"ok":true,"ok":false})"), std::nullopt,
            messages::could_not_complete },
        { "ok false, then true", respond(200, {}, R"({"ok":false,"ok":true})"), json { { "ok", true } }, "" },
        { "null", respond(200, {}, "null"), json(nullptr), "" },
        { "a number", respond(200, {}, "-12.5e1"), json(-125.0), "" },
        { "a string", respond(200, {}, R"("ção")"), json("ção"), "" },
        { "an array", respond(200, {}, "[1,2]"), json::array({ 1, 2 }), "" },
        { "white space around", respond(200, {}, " \t\r\n{}\r\n"), json::object(), "" },
        { "a line feed after", respond(200, {}, "{}\n"), json::object(), "" },
        { "a second value", respond(200, {}, "{} {}"), std::nullopt, messages::reply_not_confirmed },
        { "a character after", respond(200, {}, "{}x"), std::nullopt, messages::reply_not_confirmed },
        { "a form feed after", respond(200, {}, "{}\f"), std::nullopt, messages::reply_not_confirmed },
        { "a NUL after a number", respond(200, {}, std::string("123\0", 4)), std::nullopt,
            messages::reply_not_confirmed },
        { "a byte-order mark in front", respond(200, {}, "\xEF\xBB\xBF{}"), std::nullopt,
            messages::reply_not_confirmed },
        { "127 levels", respond(200, {}, nested(127)), json::parse(nested(127)), "" },
        { "128 levels", respond(200, {}, nested(128)), std::nullopt, messages::reply_not_confirmed },
        { "HTML content type, JSON body", respond(200, { { "Content-Type", "text/html" } }, "[true]"),
            json::array({ true }), "" },
        { "an object in chunks",
            stall_after(head(
                200, "Transfer-Encoding: chunked\r\n\r\n3\r\n{\"o\r\n4\r\nk\":1\r\n1\r\n}\r\n0\r\n\r\n")),
            json { { "ok", 1 } }, "" },
        { "an interim answer first",
            stall_after("HTTP/1.1 100 Continue\r\n\r\n" + head(200, "Content-Length: 2\r\n\r\n[]")),
            json::array(), "" },
        { "broken off half-way", close_after(head(200, "Content-Length: 10\r\n\r\n{\"a\":")), std::nullopt,
            messages::confirmation_not_received },
        { "broken off after a chunk", close_after(head(200, one_chunk)), std::nullopt,
            messages::confirmation_not_received },
        { "the body stalls", stall_after(head(200, "Content-Length: 10\r\n\r\n{\"a\":")), std::nullopt,
            messages::confirmation_not_received, Waits::ForTheTimeOut },
        { "the error body stalls", stall_after(head(500, "Content-Length: 10\r\n\r\n")), std::nullopt,
            messages::confirmation_not_received, Waits::ForTheTimeOut },
        { "no answer at all", never_answer(), std::nullopt, messages::confirmation_not_sent,
            Waits::ForTheTimeOut },
        { "half a head, then a stall", stall_after("HTTP/1.1 200 OK\r\nContent-Le"), std::nullopt,
            messages::confirmation_not_sent, Waits::ForTheTimeOut },
        { "closed before answering", close_after(""), std::nullopt, messages::confirmation_not_sent },
    };
    // Only the cases that wait for the overall time-out get a short one, so that nothing else can run out of
    // time on a busy machine.
    auto patient = build_client(30s);
    // Used only for the Waits::ForTheTimeOut cases, whose outcome depends on the total time-out
    // running out.
    auto hurried = build_client(3s);
    ASSERT_TRUE(patient && hurried);

    boost::asio::io_context context;
    // One slot per case, so each task writes only its own; a slot still empty after run fails at
    // 435.
    std::vector<std::optional<Outcome>> outcomes(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A path of its own per case lets the check at 445 count exactly the requests that case
        // made.
        std::string path = "/api/case/" + std::to_string(i);
        arrange(path, cases[i].reply);
        const auto& client = cases[i].waits == Waits::ForTheTimeOut ? *hurried : *patient;
        boost::asio::co_spawn(
            context, post_as_task(client, path, json { { "case", i } }, outcomes[i]), boost::asio::detached);
    }
    // All tasks share one thread and run concurrently, so the stalling cases wait out their
    // time-outs together, and run returns only when every case has finished.
    context.run();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(outcomes[i]);
        const Outcome& outcome = *outcomes[i];
        if (cases[i].value) {
            ASSERT_TRUE(outcome.has_value()) << outcome.error();
            EXPECT_EQ(*outcome, *cases[i].value);
        } else {
            // On an unexpected success the streamed dump shows the value that came back.
            ASSERT_FALSE(outcome.has_value()) << outcome->dump();
            EXPECT_EQ(outcome.error(), cases[i].sentence);
        }
        // Exactly one request for every call, whatever came of it.
        EXPECT_EQ(requests_to("/api/case/" + std::to_string(i)).size(), 1u);
    }
}

TEST_F(ServiceRequests, SendsOneCompactPostWithTheEnvelopeHeaders)
{
    arrange("/api/desktop/start", respond(200, {}, R"({"ok":true})"));
    auto client = build_client(10s);
    ASSERT_TRUE(client);
    json body = {
        { "platform", "windows" },
        { "challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM" },
        { "z", { { "b", 1 }, { "a", json::array({ 1.5, nullptr, "é\"\\\n\x01/" }) }, { "B", false } } },
        { "\xC3\xA9", "not ASCII" },
        { "Z", "upper case first" },
    };

    auto outcome = post(*client, "/api/desktop/start", body);

    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    auto seen = requests_to("/api/desktop/start");
    ASSERT_EQ(seen.size(), 1u);
    const auto& request = seen[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body,
        R"({"Z":"upper case first","challenge":"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM","platform":"windows",)"
        R"("z":{"B":false,"a":[1.5,null,"é\"\\\n\u0001/"],"b":1},"é":"not ASCII"})");
    EXPECT_EQ(request.header("Host"), service_host());
    EXPECT_EQ(request.header("Origin"), SERVICE_ORIGIN);
    EXPECT_EQ(request.header("X-Sorvi-Review"), "1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
    EXPECT_EQ(request.header("Accept"), "*/*");
    EXPECT_EQ(request.header("User-Agent"), program_user_agent);
    // header_names is a multiset of lower-case names, so this also rules out any extra or repeated
    // header.
    EXPECT_EQ(request.header_names(),
        (Names {
            "host", "user-agent", "accept", "origin", "x-sorvi-review", "content-type", "content-length" }));
    // Reached through the proxy as the service's own host, on the default port.
    auto targets = server().connect_targets();
    ASSERT_FALSE(targets.empty());
    // The last CONNECT the proxy saw names the service host on port 443, the HTTPS default.
    EXPECT_EQ(targets.back(), service_host() + ":443");
}

TEST_F(ServiceRequests, AbandonsABodyAtThePieceThatCrossesTheLimit)
{
    // 64 << 20 is 67,108,864 bytes, a length announced in the head far beyond the reply limit.
    constexpr std::size_t body_size = std::size_t(64) << 20;
    const std::string path = "/api/large";
    arrange(path,
        Reply { head(200, "Content-Length: " + std::to_string(body_size) + "\r\n\r\n"), false, body_size });
    auto client = build_client(30s);
    ASSERT_TRUE(client);
    std::size_t before = server().requests().size();

    auto outcome = post(*client, path, json::object());

    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), messages::invalid_service_reply);
    auto delivery = server().wait_for_delivery(before, 30s);
    ASSERT_TRUE(delivery);
    EXPECT_FALSE(delivery->complete);
    // Fewer than half the bytes written shows the client stopped reading soon after crossing the
    // limit instead of draining the whole body.
    EXPECT_LT(delivery->written, body_size / 2);
}

TEST_F(ServiceRequests, RefusesABodyThatCannotBeWrittenWithoutSendingIt)
{
    auto client = build_client(10s);
    ASSERT_TRUE(client);
    std::size_t before = server().requests().size();

    // "\xFF\xFE" is not valid UTF-8, so the body cannot be serialized; the call fails with
    // confirmation_not_sent and the server records no request.
    auto outcome = post(*client, "/api/desktop/start", json { { "challenge", std::string("\xFF\xFE") } });

    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), messages::confirmation_not_sent);
    EXPECT_EQ(server().requests().size(), before);
}

// A plain TEST, outside ServiceSuite, so the shared service and its proxy variables are not in
// place; this test points the proxy at the refusing port itself.
TEST(ServiceRequestsWithoutNetwork, ReportsAConnectionRefusedAsNoReply)
{
    RefusingPort refusing;
    set_proxy("http://127.0.0.1:" + std::to_string(refusing.port()));
    auto client = build_client(10s);
    ASSERT_TRUE(client);

    auto outcome = post(*client, "/api/desktop/start", json::object());

    // The client is destroyed before the proxy variables are cleared, so they never change while a
    // client exists.
    client.reset();
    clear_proxy();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), messages::confirmation_not_sent);
}

} // namespace
} // namespace sorvi_desktop
