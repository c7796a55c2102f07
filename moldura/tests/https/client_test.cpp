/*
 * Tests the HTTPS client end to end against loopback test servers whose certificates come from
 * test authorities, through both the blocking send_blocking and the coroutine send. Each server
 * records the requests it receives, so a test can check both what the client handed back and what
 * reached the server, including that nothing did. Coroutine sends go through send_as_task, which
 * stores the outcome and the resuming thread in a TaskRecord; send_awaited drives one such task to
 * its end on the calling thread. Tests that wait on time-outs start every case on one io_context
 * so the waits overlap, and keep servers, listeners and records alive until that context stops.
 */
#include "test_authority.hpp"
#include "test_server.hpp"

#include <moldura/https.hpp>
#include <moldura/public_roots.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace moldura::https {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using Outcome = std::expected<Response, TransportError>;
using Stage = TransportError::Stage;
using Names = std::multiset<std::string>;

// Function-local statics: each authority is made once per process and shared by every test;
// test_settings trusts this one alone.
const TestAuthority& trusted_authority()
{
    static const TestAuthority authority("Moldura Test Root");
    return authority;
}

// Certifies servers the test clients do not trust, unless a case gives its root.
const TestAuthority& other_authority()
{
    static const TestAuthority authority("Moldura Other Root");
    return authority;
}

// Settings in field order: user agent, a 5-second connect time-out, the overall time-out, and the
// trusted root as the only given root.
Settings test_settings(std::chrono::milliseconds total_timeout = 10s)
{
    return { std::string(program_user_agent), 5s, total_timeout, trusted_authority().root_pem() };
}

// Gives null after a non-fatal failure, so each caller's ASSERT_TRUE(client) stops the test there.
std::unique_ptr<Client> build_client(Settings settings = test_settings())
{
    auto client = Client::build(std::move(settings));
    if (!client) {
        ADD_FAILURE() << "HTTPS client " << client.error();
        return nullptr;
    }
    return std::move(*client);
}

// A task's share of a test: the outcome it got, and the thread it was resumed on.
struct TaskRecord {
    // Stays empty until the task resumes from send.
    std::optional<Outcome> outcome;
    // Taken right after the co_await, so it names the thread that resumed the task, not the one
    // that started it.
    std::thread::id resumed_on;
};

boost::asio::awaitable<void> send_as_task(const Client& client, Request request, TaskRecord& record)
{
    auto outcome = co_await client.send(std::move(request));
    record.resumed_on = std::this_thread::get_id();
    record.outcome = std::move(outcome);
}

// Sends from a task on a context of its own, run by the calling thread.
Outcome send_awaited(const Client& client, Request request)
{
    boost::asio::io_context context;
    TaskRecord record;
    boost::asio::co_spawn(context, send_as_task(client, std::move(request), record), boost::asio::detached);
    context.run();
    // A task that never resumed becomes a Send-stage error, which the tests' assertions then
    // report, instead of a read of an empty optional.
    if (!record.outcome)
        return std::unexpected(TransportError { Stage::Send, "the task never resumed" });
    return std::move(*record.outcome);
}

TEST(HttpsClient, KeepsTheProgramsSettings)
{
    // Positional settings: user agent, connect time-out, overall time-out, trusted roots.
    auto client = Client::build({ std::string(program_user_agent), std::chrono::milliseconds(8000),
        std::chrono::milliseconds(60000), std::string(public_web_roots()) });
    ASSERT_TRUE(client.has_value()) << client.error();

    const Settings& settings = (*client)->settings();
    EXPECT_EQ(settings.user_agent, program_user_agent);
    EXPECT_EQ(settings.connect_timeout, 8000ms);
    EXPECT_EQ(settings.total_timeout, 60000ms);
    EXPECT_TRUE(settings.trusted_roots_pem == public_web_roots());

    // A caller that names only the agent and the roots gets the program's time-outs.
    Settings defaults;
    // A Settings made with no arguments has the 8-second and 60-second time-outs.
    EXPECT_EQ(defaults.connect_timeout, 8000ms);
    EXPECT_EQ(defaults.total_timeout, 60000ms);
}

TEST(HttpsClient, HandsBackEveryRedirectAsTheFinalAnswer)
{
    TestServer server(trusted_authority().issue(), [](const ReceivedRequest& request) {
        if (request.target == "/elsewhere")
            return respond(200, {}, "followed");
        // The status comes from the path: "/moved/307" gives 307.
        int status = std::stoi(request.target.substr(std::string_view("/moved/").size()));
        // The Location points back at the same server, so following it would show up as a request
        // for /elsewhere.
        std::string location = "https://" + std::string(request.header("Host").value_or("")) + "/elsewhere";
        return respond(status, { { "Location", location }, { "X-Answer", "redirect" } }, "moved away");
    });
    auto client = build_client();
    ASSERT_TRUE(client);

    for (int status : { 301, 302, 303, 307, 308 }) {
        SCOPED_TRACE(status);
        std::string path = "/moved/" + std::to_string(status);
        std::size_t before = server.requests().size();

        auto response = client->send_blocking(get(server.url(path)));

        ASSERT_TRUE(response.has_value()) << response.error().description;
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->header("Location"), server.url("/elsewhere"));
        EXPECT_EQ(response->header("X-Answer"), "redirect");
        EXPECT_EQ(response->body, "moved away");
        auto seen = server.requests();
        // Exactly one request per status: the redirect was handed back, not followed.
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().target, path);
    }
    // No request ever reached the target of a Location.
    for (const auto& request : server.requests())
        EXPECT_NE(request.target, "/elsewhere");
}

TEST(HttpsClient, RefusesEveryAddressThatIsNotHttpsBeforeConnecting)
{
    SilentListener listener;
    std::string authority = "127.0.0.1:" + std::to_string(listener.port());
    // Each address points at a listening socket, so only the scheme check stands between it and a
    // connection; plain HTTP is refused in upper case too, as is an address with no scheme.
    const std::string addresses[] = {
        "http://" + authority + "/",
        "HTTP://" + authority + "/upper-case",
        "ftp://" + authority + "/file",
        "ws://" + authority + "/socket",
        "gopher://" + authority + "/",
        authority + "/no-scheme",
    };
    auto client = build_client();
    ASSERT_TRUE(client);

    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        // Each address goes through both the blocking and the coroutine path, and both must refuse
        // it at the Send stage.
        for (auto outcome : { client->send_blocking(get(address)), send_awaited(*client, get(address)) }) {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error().stage, Stage::Send);
            EXPECT_FALSE(outcome.error().description.empty());
        }
    }
    // The listener counts no connection, so the refusal came before connecting.
    EXPECT_EQ(listener.connections_before_own(), 0u);
}

TEST(HttpsClient, SendsItsOwnHeadersOnlyAndKeepsNoCookie)
{
    TestServer server(trusted_authority().issue(), [](const ReceivedRequest& request) {
        if (request.target == "/login")
            return respond(200, { { "Set-Cookie", "session=secret; Path=/; Secure" } }, "in");
        return respond(200, {}, "ok");
    });
    auto client = build_client();
    ASSERT_TRUE(client);

    auto login = client->send_blocking(get(server.url("/login")));
    ASSERT_TRUE(login.has_value()) << login.error().description;
    // The cookie reaches the caller as an ordinary header of the answer, found here in lower case.
    EXPECT_EQ(login->header("set-cookie"), "session=secret; Path=/; Secure");
    // The next request goes through the coroutine path, so both paths are checked for sending no
    // cookie.
    auto next = send_awaited(*client, get(server.url("/next")));
    ASSERT_TRUE(next.has_value()) << next.error().description;
    Request chosen = get(server.url("/chosen"));
    // A Cookie the caller sets is sent as given.
    chosen.headers = { { "Cookie", "chosen=1" } };
    ASSERT_TRUE(client->send_blocking(chosen).has_value());

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& request : seen) {
        SCOPED_TRACE(request.target);
        EXPECT_EQ(request.header("User-Agent"), program_user_agent);
        EXPECT_NE(request.header("User-Agent").value_or("").find("/0.1.0 "), std::string_view::npos);
        EXPECT_EQ(request.header("Accept"), "*/*");
    }
    // Nothing else of the client's own: no Accept-Encoding, and the cookie of the first answer is not sent
    // back.
    EXPECT_EQ(seen[0].header_names(), (Names { "host", "user-agent", "accept" }));
    EXPECT_EQ(seen[1].header_names(), (Names { "host", "user-agent", "accept" }));
    EXPECT_EQ(seen[2].header_names(), (Names { "host", "user-agent", "accept", "cookie" }));
    EXPECT_EQ(seen[2].header("Cookie"), "chosen=1");
}

struct DeliveryCase {
    std::string method;
    std::string body;
    std::vector<Header> headers;
    Names names; // every header the server must see, and no other
};

// 100 items of text with non-ASCII letters, so the body's bytes outnumber its characters and
// Content-Length must count bytes.
std::string large_json()
{
    std::string items;
    for (int i = 0; i < 100; ++i)
        items += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"name":"item ção"})";
    return R"({"items":[)" + items + "]}";
}

TEST(HttpsClient, DeliversTheMethodBodyAndHeadersOfEachRequest)
{
    // Content-length appears for every PUT, PATCH and POST, even an empty POST, and not for the
    // body-less DELETE or GET; in the GET case the caller's Accept and User-Agent replace the
    // client's own, each name appearing once.
    const DeliveryCase cases[] = {
        { "POST", large_json(),
            { { "Content-Type", "application/json" }, { "X-Request-Id", "42" },
                { "Authorization", "Bearer t0k" } },
            { "host", "user-agent", "accept", "content-type", "content-length", "x-request-id",
                "authorization" } },
        { "PUT", R"({"name":"x"})", { { "Content-Type", "application/json; charset=utf-8" } },
            { "host", "user-agent", "accept", "content-type", "content-length" } },
        // Past the size where libcurl would otherwise ask for 100-continue and hold the body back.
        { "PUT", R"({"blob":")" + std::string(1100000, 'x') + R"("})",
            { { "Content-Type", "application/json" } },
            { "host", "user-agent", "accept", "content-type", "content-length" } },
        { "PATCH", R"({"name":null})", { { "Content-Type", "application/merge-patch+json" } },
            { "host", "user-agent", "accept", "content-type", "content-length" } },
        { "DELETE", "", { { "X-Reason", "clean-up" } }, { "host", "user-agent", "accept", "x-reason" } },
        { "POST", "", {}, { "host", "user-agent", "accept", "content-length" } },
        // A body without a type goes without one: libcurl's form type is not the caller's.
        { "POST", "{}", {}, { "host", "user-agent", "accept", "content-length" } },
        { "GET", "", { { "Accept", "application/json" }, { "User-Agent", "Other/2.0" }, { "X-Empty", "" } },
            { "host", "user-agent", "accept", "x-empty" } },
    };
    TestServer server(trusted_authority().issue(), [](const ReceivedRequest& request) {
        // The answer echoes the method and the body, so both directions of the transfer are
        // checked.
        return respond(201, { { "X-Method", request.method } }, request.body);
    });
    auto client = build_client();
    ASSERT_TRUE(client);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " with " + std::to_string(c.body.size()) + " bytes");
        std::size_t before = server.requests().size();

        // Request in field order: method, URL, headers, body.
        auto response = send_awaited(*client, { c.method, server.url("/delivery"), c.headers, c.body });

        ASSERT_TRUE(response.has_value()) << response.error().description;
        EXPECT_EQ(response->status, 201);
        EXPECT_EQ(response->header("X-Method"), c.method);
        EXPECT_EQ(response->body, c.body);
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), before + 1);
        const auto& request = seen.back();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.target, "/delivery");
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.header_names(), c.names);
        for (const auto& header : c.headers)
            EXPECT_EQ(request.header(header.name), header.value) << header.name;
        if (c.names.contains("content-length")) {
            // Content-Length counts the body's bytes.
            EXPECT_EQ(request.header("Content-Length"), std::to_string(c.body.size()));
        }
    }
}

// A connection that dies under a request must not make the request arrive again on another one.
TEST(HttpsClient, NeverSendsARequestTwice)
{
    TestServer server(trusted_authority().issue(), [](const ReceivedRequest& request) {
        if (request.target == "/first")
            return respond(200, {}, "first");
        // Every request but /first is met by a closed connection with nothing written.
        return close_after("");
    });
    auto client = build_client();
    ASSERT_TRUE(client);

    // An answered request first, so the failing one comes second on the same client.
    ASSERT_TRUE(client->send_blocking(get(server.url("/first"))).has_value());
    Request second { "POST", server.url("/second"), { { "Content-Type", "application/json" } },
        R"({"once":true})" };
    auto outcome = client->send_blocking(second);

    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().stage, Stage::Send);
    auto seen = server.requests();
    // Two requests in all: the POST reached the server once and was not sent again after its
    // connection closed.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/second");
}

TEST(HttpsClient, RefusesARequestThatCannotBeWrittenAsGiven)
{
    TestServer server(
        trusted_authority().issue(), [](const ReceivedRequest&) { return respond(200, {}, ""); });
    // Each breaks the form of a request: a method with a space or none at all, a header name with
    // a space, control bytes in a value (CR LF, ESC, DEL, NUL), a HEAD with a body, and a URL with
    // a raw space.
    const Request cases[] = {
        { "GE T", server.url("/"), {}, {} },
        { "", server.url("/"), {}, {} },
        { "GET", server.url("/"), { { "Bad Name", "x" } }, {} },
        { "GET", server.url("/"), { { "X-Smuggled", "a\r\nInjected: 1" } }, {} },
        { "GET", server.url("/"), { { "X-Escape", "a\x1b[0m" } }, {} },
        { "GET", server.url("/"), { { "X-Delete", "a\x7f" } }, {} },
        { "GET", server.url("/"), { { "X-Nul", std::string("a\0b", 3) } }, {} },
        { "HEAD", server.url("/"), {}, "a body" },
        { "GET", "https://127.0.0.1:" + std::to_string(server.port()) + "/with space", {}, {} },
    };
    auto client = build_client();
    ASSERT_TRUE(client);

    for (const auto& request : cases) {
        SCOPED_TRACE(request.method + " " + request.url);
        auto outcome = client->send_blocking(request);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().stage, Stage::Send);
    }
    // None of them reached the server: each was refused before sending.
    EXPECT_TRUE(server.requests().empty());
}

struct FailureCase {
    std::string_view name;
    std::optional<Reply> reply; // none: a TCP listener that never starts TLS
    Stage expected;
};

// Every case runs at once, each against a server of its own, so that the time-outs run out together.
TEST(HttpsClient, FailsWithTheStageTheAnswerReached)
{
    const std::string head_of_ten = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n";
    // Until a whole head has arrived a failure is at the Send stage; once the head is in, a stall
    // or a close fails at the Body stage, even from the whole-reply send.
    const FailureCase cases[] = {
        { "TCP accepted, never a word", std::nullopt, Stage::Send },
        { "request read, never answered", never_answer(), Stage::Send },
        { "half a head, then a stall", stall_after("HTTP/1.1 200 OK\r\nContent-Len"), Stage::Send },
        { "head and half the body, then a stall", stall_after(head_of_ten + "12345"), Stage::Body },
        { "one chunk, then a stall", stall_after(chunked), Stage::Body },
        { "closed before answering", close_after(""), Stage::Send },
        { "closed half-way through the body", close_after(head_of_ten + "12345"), Stage::Body },
        { "closed after one chunk", close_after(chunked), Stage::Body },
    };
    // A 1-second overall time-out ends the cases that stall, all at about the same time.
    auto client = build_client(test_settings(1s));
    ASSERT_TRUE(client);

    std::vector<std::unique_ptr<TestServer>> servers;
    std::vector<std::unique_ptr<SilentListener>> listeners;
    std::vector<TaskRecord> records(std::size(cases));
    boost::asio::io_context context;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string url;
        if (cases[i].reply) {
            Reply reply = *cases[i].reply;
            // Each server is held by pointer in servers, so it lives, at the same address, until
            // the context stops.
            servers.push_back(std::make_unique<TestServer>(
                trusted_authority().issue(), [reply](const ReceivedRequest&) { return reply; }));
            url = servers.back()->url("/failing");
        } else {
            listeners.push_back(std::make_unique<SilentListener>());
            // A plain listener that never starts TLS, reached with an https address.
            url = "https://127.0.0.1:" + std::to_string(listeners.back()->port()) + "/failing";
        }
        // All the tasks share one context, so their waits run at the same time.
        boost::asio::co_spawn(context, send_as_task(*client, get(url), records[i]), boost::asio::detached);
    }
    context.run();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(records[i].outcome.has_value());
        const Outcome& outcome = *records[i].outcome;
        ASSERT_FALSE(outcome.has_value()) << "status " << outcome->status;
        EXPECT_EQ(outcome.error().stage, cases[i].expected) << outcome.error().description;
        EXPECT_FALSE(outcome.error().description.empty());
    }
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value)
        : name_(name)
    {
        // The old value is copied out, since setenv may reuse the storage that getenv's pointer
        // points to.
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        // Puts back the value there was, or removes the variable if there was none.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the caller's pointer is kept, so the name must outlive the object; the tests pass
    // string literals.
    const char* name_;
    std::optional<std::string> old_;
};

struct TrustCase {
    std::string_view name;
    Identity server;
    std::string client_roots;
    bool named_by_openssl_defaults; // the server's root is what OpenSSL's own default store would read
    bool succeeds;
};

TEST(HttpsClient, TrustsOnlyTheRootsItWasGiven)
{
    const auto& trusted = trusted_authority();
    const auto& other = other_authority();
    // Only the first case succeeds; each other one differs from it in one thing: the issuer,
    // OpenSSL's default paths naming another root, the certificate's names, its address, its
    // expiry, or the client's roots.
    const TrustCase cases[] = {
        { "issued by the trusted root", trusted.issue(), trusted.root_pem(), false, true },
        { "issued by another root", other.issue(), trusted.root_pem(), false, false },
        { "issued by a root OpenSSL's defaults would trust", other.issue(), trusted.root_pem(), true, false },
        { "issued by the trusted root for a name only",
            trusted.issue({ .ip_addresses = {}, .dns_names = { "elsewhere.test" } }), trusted.root_pem(),
            false, false },
        { "issued by the trusted root for another address",
            trusted.issue({ .ip_addresses = { "127.0.0.2" }, .dns_names = {} }), trusted.root_pem(), false,
            false },
        { "issued by the trusted root, expired",
            trusted.issue({ .ip_addresses = { "127.0.0.1" }, .dns_names = {}, .expired = true }),
            trusted.root_pem(), false, false },
        { "a client with the public roots only", trusted.issue(), std::string(public_web_roots()), false,
            false },
    };
    // The pid in the name keeps test processes running at once from sharing the file.
    auto root_file = std::filesystem::temp_directory_path()
        / ("moldura-https-root-" + std::to_string(getpid()) + ".pem");
    // The file holds the root the client is not given, so it could only make the server trusted if
    // the client read OpenSSL's default locations.
    std::ofstream(root_file) << other.root_pem();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(c.server, [](const ReceivedRequest&) { return respond(200, {}, "trusted"); });
        auto settings = test_settings();
        settings.trusted_roots_pem = c.client_roots;
        auto client = build_client(settings);
        ASSERT_TRUE(client);
        // Declared inside the loop, so the variables are restored at the end of each case, after
        // its request.
        std::optional<ScopedEnvironment> file, directory;
        if (c.named_by_openssl_defaults) {
            // SSL_CERT_FILE and SSL_CERT_DIR are what OpenSSL reads for its default store; the
            // case shows the client does not take them.
            file.emplace("SSL_CERT_FILE", root_file.string());
            directory.emplace("SSL_CERT_DIR", root_file.parent_path().string());
        }

        auto outcome = client->send_blocking(get(server.url("/trust")));

        if (c.succeeds) {
            ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
            EXPECT_EQ(outcome->body, "trusted");
            EXPECT_EQ(server.requests().size(), 1u);
        } else {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error().stage, Stage::Send);
            // A refused certificate ends the exchange before any request is written.
            EXPECT_TRUE(server.requests().empty());
        }
    }
    std::filesystem::remove(root_file);
}

// The system's store does not know the test's root, so only the roots given beside it can make the server
// trusted; and none of the given roots is trusted when it did not issue the server's certificate.
TEST(HttpsClient, TrustsTheSystemsRootsWhenAskedAndTheGivenOnesBesideThem)
{
    const auto& trusted = trusted_authority();
    struct Case {
        std::string name;
        std::string client_roots;
        bool succeeds;
    };
    // The test root is not in the system's store, so the system's roots alone fail and only the
    // given trusted root succeeds.
    const Case cases[] = {
        { "the system's roots alone", "", false },
        { "the system's roots and the trusted root", trusted.root_pem(), true },
        { "the system's roots and another root", other_authority().root_pem(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(
            trusted.issue(), [](const ReceivedRequest&) { return respond(200, {}, "trusted"); });
        auto settings = test_settings();
        settings.system_roots = Settings::SystemRoots::Yes;
        settings.trusted_roots_pem = c.client_roots;
        auto client = build_client(settings);
        ASSERT_TRUE(client);
        auto outcome = client->send_blocking(get(server.url("/trust")));
        if (c.succeeds) {
            ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
            EXPECT_EQ(outcome->body, "trusted");
        } else {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error().stage, Stage::Send);
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

// The roots are read once, when the client is built: roots it cannot read, or none at all, refuse the client
// then instead of failing every request later; and every request of a client is checked against the same
// store.
TEST(HttpsClient, ReadsItsRootsOnceAndRefusesRootsItCannotRead)
{
    const auto& trusted = trusted_authority();
    struct Case {
        std::string name;
        std::string roots;
        Settings::SystemRoots system_roots;
    };
    // Refused at build time: no root at all without the system's roots, text with no certificate,
    // or a PEM cut in half even when the system's roots are also asked for.
    const Case refused[] = {
        { "no root at all", "", Settings::SystemRoots::No },
        { "text that holds no certificate", "not a certificate", Settings::SystemRoots::No },
        { "a certificate cut short", trusted.root_pem().substr(0, trusted.root_pem().size() / 2),
            Settings::SystemRoots::Yes },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto settings = test_settings();
        settings.trusted_roots_pem = c.roots;
        settings.system_roots = c.system_roots;
        EXPECT_FALSE(Client::build(settings));
    }

    // A second server, certified by the other authority, that the client must never trust.
    TestServer server(trusted.issue(), [](const ReceivedRequest&) { return respond(200, {}, "trusted"); });
    TestServer stranger(
        other_authority().issue(), [](const ReceivedRequest&) { return respond(200, {}, "no"); });
    auto client = build_client();
    ASSERT_TRUE(client);
    // Six rounds alternating the trusted server and the stranger: the same store must keep
    // trusting one and refusing the other.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        auto outcome = client->send_blocking(get(server.url("/again")));
        ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
        EXPECT_EQ(outcome->body, "trusted");
        EXPECT_FALSE(client->send_blocking(get(stranger.url("/again"))).has_value());
    }
    // Each trusted request arrived once; the stranger got none, its certificate being refused
    // before sending.
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_TRUE(stranger.requests().empty());
}

TEST(HttpsClient, KeepsToARequestsOwnTimeOut)
{
    TestServer server(trusted_authority().issue(), [](const ReceivedRequest&) { return never_answer(); });
    // Long enough that only the request's own time-out can end it.
    auto client = build_client(test_settings(60s));
    ASSERT_TRUE(client);
    auto request = get(server.url("/slow"));
    // The request's 300 ms time-out, far below the client's 60 seconds, is what ends it.
    request.timeout = 300ms;
    auto outcome = client->send_blocking(std::move(request));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().stage, Stage::Send);
    EXPECT_NE(outcome.error().description.find("timed out"), std::string::npos)
        << outcome.error().description;
    // The request was sent once; the wait that timed out was for the answer.
    EXPECT_EQ(server.requests().size(), 1u);
}

// Nobody is answered before every request is in, so all of them can only complete if each task let go of the
// one thread while it waited.
class Gathering {
public:
    explicit Gathering(std::size_t expected)
        : expected_(expected)
    {
    }

    // Each arrival counts itself, then waits up to scaled(limit) until all expected have arrived;
    // false when the limit passes first, which the handler turns into a 503.
    bool arrive_and_wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        ++arrived_;
        // Notifying before waiting wakes the earlier arrivals so they recheck the count.
        all_in_.notify_all();
        return all_in_.wait_for(lock, scaled(limit), [&] { return arrived_ >= expected_; });
    }

private:
    std::size_t expected_;
    std::size_t arrived_ = 0;
    std::mutex mutex_;
    std::condition_variable all_in_;
};

TEST(HttpsClient, AnswersManyTasksAtOnceOnOneThread)
{
    constexpr std::size_t task_count = 8;
    // With 8 expected, the server answers no request until all 8 are in.
    Gathering gathering(task_count);
    TestServer server(trusted_authority().issue(), [&](const ReceivedRequest& request) {
        if (!gathering.arrive_and_wait(5s))
            return respond(503, {}, "not every request arrived");
        return respond(200, {}, request.target);
    });
    auto client = build_client();
    ASSERT_TRUE(client);

    boost::asio::io_context context; // run by this thread alone
    std::vector<TaskRecord> records(task_count);
    for (std::size_t i = 0; i < task_count; ++i) {
        boost::asio::co_spawn(context,
            send_as_task(*client, get(server.url("/task/" + std::to_string(i))), records[i]),
            boost::asio::detached);
    }
    context.run();

    for (std::size_t i = 0; i < task_count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(records[i].outcome.has_value());
        const Outcome& outcome = *records[i].outcome;
        ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
        EXPECT_EQ(outcome->status, 200);
        EXPECT_EQ(outcome->body, "/task/" + std::to_string(i));
        // Every task resumed on the thread that ran the context, this test's own.
        EXPECT_EQ(records[i].resumed_on, std::this_thread::get_id());
    }
    EXPECT_EQ(server.requests().size(), task_count);
}

TEST(HttpsClient, FailsTheTransfersStillUnderWayWhenDestroyed)
{
    TestServer server(trusted_authority().issue(), [](const ReceivedRequest&) { return never_answer(); });
    // Long enough that only the destruction can end the requests.
    auto client = build_client(test_settings(60s));
    ASSERT_TRUE(client);

    std::optional<Outcome> blocking;
    // The blocking send runs on a thread of its own, the awaited one on a second thread that runs
    // its context.
    std::thread caller([&] { blocking = client->send_blocking(get(server.url("/blocking"))); });
    boost::asio::io_context context;
    TaskRecord awaited;
    boost::asio::co_spawn(
        context, send_as_task(*client, get(server.url("/awaited")), awaited), boost::asio::detached);
    std::thread runner([&] { context.run(); });
    auto runner_id = runner.get_id();

    // Both requests have reached the server before the client is destroyed, so both transfers are
    // under way.
    EXPECT_TRUE(server.wait_for_requests(2, 5s));
    // Destroying comes before the joins; the threads would otherwise wait for the 60-second
    // time-out.
    client.reset();
    caller.join();
    runner.join();

    for (const auto* outcome : { &blocking, &awaited.outcome }) {
        ASSERT_TRUE(outcome->has_value());
        ASSERT_FALSE((*outcome)->has_value());
        EXPECT_EQ((*outcome)->error().stage, Stage::Send);
        EXPECT_EQ((*outcome)->error().description, "the HTTPS client was shut down");
    }
    // The awaited task still resumed on the thread running its context, not on the one that
    // destroyed the client.
    EXPECT_EQ(awaited.resumed_on, runner_id);
}

TEST(HttpsResponse, FindsAHeaderWithoutRegardToCase)
{
    Response response { 200,
        { { "Content-Type", "text/plain" }, { "X-Twice", "first" }, { "x-twice", "second" } }, "" };
    // Names match without regard to case, and the first of a repeated name wins: "X-TWICE" gives
    // "first"; a prefix or an empty name finds nothing.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        { "Content-Type", "text/plain" },
        { "content-type", "text/plain" },
        { "CONTENT-TYPE", "text/plain" },
        { "X-TWICE", "first" },
        { "Content-Typ", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(response.header(name), expected);
    }
}

} // namespace
} // namespace moldura::https
