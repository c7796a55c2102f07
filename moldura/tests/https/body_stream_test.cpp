/*
 * Tests the streaming reply body of the HTTPS client against loopback test servers, many of whose
 * replies are written as raw HTTP text so that lengths, chunking, stalls and closed connections
 * can be set exactly. A reply is opened with Client::open, and its body is pulled with next_chunk,
 * which yields a piece, an empty value at the end, or a TransportError. read_through and
 * read_slowly gather what they see into a Reading, which the tests compare with the bytes the
 * server sent. Most coroutines run on an io_context of their own, driven by the test thread
 * through run_task; where cases wait on time-outs they share one context so the waits overlap. One
 * client per test usually outlives several servers, each certified by the one authority whose root
 * the client trusts.
 */
#include "test_authority.hpp"
#include "test_server.hpp"

#include <moldura/https.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace moldura::https {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using Stage = TransportError::Stage;

// One authority for the whole run, made on first use: every server here gets a certificate issued
// by it, and every client trusts its root.
const TestAuthority& authority()
{
    static const TestAuthority authority("Moldura Body Test Root");
    return authority;
}

// Gives null after recording a non-fatal failure, so the caller's ASSERT_TRUE(client) ends the
// test; the settings are positional: user agent, connect time-out, overall time-out, trusted root
// PEM.
std::unique_ptr<Client> build_client(std::chrono::milliseconds total_timeout = 10s)
{
    auto client = Client::build({ "BodyStreamTest/1.0", 5s, total_timeout, authority().root_pem() });
    if (!client) {
        ADD_FAILURE() << "HTTPS client " << client.error();
        return nullptr;
    }
    return std::move(*client);
}

// Runs one task to its end on a context of its own, run by the calling thread.
template <class T> T run_task(boost::asio::awaitable<T> task)
{
    // The context is local, so run returns as soon as this one task and what it started are done.
    boost::asio::io_context context;
    std::optional<T> result;
    // An exception from the task is rethrown inside the completion handler and so propagates out
    // of context.run() to the test; otherwise the value is kept for after run returns.
    boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr failure, T value) {
        if (failure)
            std::rethrow_exception(failure);
        result = std::move(value);
    });
    context.run();
    return std::move(*result);
}

// What a reader saw of one reply: its status, every piece in order, and how the body ended.
struct Reading {
    // Stays 0 when open fails.
    int status = 0;
    std::vector<std::string> pieces;
    // Set when open itself failed; then nothing else is filled in.
    std::optional<TransportError> open_failure;
    // Set when next_chunk failed after the head was read; the pieces handed over before it stay in
    // pieces.
    std::optional<TransportError> body_failure;
    // Set when next_chunk reported the end with an empty value; never set together with
    // body_failure.
    bool ended = false;
    // Whether the read past the end or failure gave the same result as the one that ended the
    // loop.
    bool ends_the_same_again = false;

    // The pieces joined in the order they were handed over, for comparison with what the server
    // sent.
    std::string body() const
    {
        std::string all;
        for (const auto& piece : pieces)
            all += piece;
        return all;
    }
};

// Two results of next_chunk are the same when both are chunks that compare equal, or both are
// errors with the same stage and description; a chunk never matches an error.
bool same(const std::expected<Chunk, TransportError>& a, const std::expected<Chunk, TransportError>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (a)
        return *a == *b;
    return a.error().stage == b.error().stage && a.error().description == b.error().description;
}

// Reads the whole body, then once more past its end.
boost::asio::awaitable<Reading> read_through(const Client& client, Request request)
{
    Reading reading;
    auto opened = co_await client.open(std::move(request));
    if (!opened) {
        reading.open_failure = opened.error();
        co_return reading;
    }
    reading.status = opened->status;
    for (;;) {
        auto chunk = co_await opened->body.next_chunk();
        // The result has three shapes: a piece (a value holding a string), the end (a value
        // holding nothing), or an error.
        if (chunk && *chunk) {
            reading.pieces.push_back(std::move(**chunk));
            continue;
        }
        // The loop stops at the first end or error, so exactly one of body_failure and ended is
        // set.
        if (!chunk)
            reading.body_failure = chunk.error();
        else
            reading.ended = true;
        // Reading once more checks that a finished stream keeps giving the same end or the same
        // error instead of new data.
        auto again = co_await opened->body.next_chunk();
        reading.ends_the_same_again = same(chunk, again);
        co_return reading;
    }
}

// The i / 4096 term shifts each 4096-byte block by one letter, so a repeated or misplaced block
// changes the text: i = 0 gives 'a', i = 1 gives 'h', and i = 4096 gives 'v' where 28672 % 26
// alone would give 'u'.
std::string patterned(std::size_t size)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = char('a' + (i * 7 + i / 4096) % 26);
    return text;
}

// Frames each piece as an HTTP/1.1 chunk, its size in hex: "first," becomes "6\r\nfirst,\r\n", and
// a 40000-byte piece is sized "9c40".
std::string chunked(const std::vector<std::string>& pieces, std::string_view trailer = "")
{
    std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const auto& piece : pieces) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        bytes += size + piece + "\r\n";
    }
    // The zero-size chunk ends the body; a trailer goes between it and the closing blank line, as
    // in "0\r\nX-Checksum: 1\r\n\r\n".
    return bytes + "0\r\n" + std::string(trailer) + "\r\n";
}

// several_pieces asks that the body arrive as more than one piece; the empty body must arrive as
// no piece at all.
struct OrderCase {
    std::string_view name;
    Reply reply;
    std::string body;
    bool several_pieces;
};

TEST(BodyStream, HandsOverThePiecesInTheOrderTheyArrived)
{
    // 1 << 20 bytes, a megabyte.
    const std::string large = patterned(1 << 20);
    const std::vector<std::string> parts = { "first,", "second,", patterned(40000), "last" };
    std::string joined;
    for (const auto& part : parts)
        joined += part;
    // The chunked replies are followed by a stall, so only their zero-size chunk can end those
    // bodies; the last reply has no length and can end only when the connection closes.
    const OrderCase cases[] = {
        { "a megabyte with a declared length", respond(200, {}, large), large, true },
        { "chunks", stall_after(chunked(parts)), joined, true },
        { "chunks and a trailer", stall_after(chunked(parts, "X-Checksum: 1\r\n")), joined, true },
        { "an empty body", respond(200, {}, ""), "", false },
        { "a body closed by the end of the connection",
            close_after("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + large), large, true },
    };
    // One client serves every case, each against a fresh server.
    auto client = build_client();
    ASSERT_TRUE(client);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server lives for one case only, and answers every request with that case's reply.
        TestServer server(authority().issue(), [&](const ReceivedRequest&) { return c.reply; });

        Reading reading = run_task(read_through(*client, get(server.url("/ordered"))));

        ASSERT_FALSE(reading.open_failure) << reading.open_failure->description;
        ASSERT_FALSE(reading.body_failure) << reading.body_failure->description;
        EXPECT_EQ(reading.status, 200);
        EXPECT_TRUE(reading.ended);
        EXPECT_TRUE(reading.ends_the_same_again);
        EXPECT_TRUE(reading.body() == c.body);
        // The end is told only by an empty value, never by an empty piece.
        for (const auto& piece : reading.pieces)
            EXPECT_FALSE(piece.empty());
        if (c.several_pieces) {
            EXPECT_GT(reading.pieces.size(), 1u);
        }
    }
}

// Reads the given number of pieces, then returns and so drops the opened reply with the rest of
// its body unread; an end before that counts as a failure, so the stream was surely still open
// when dropped.
boost::asio::awaitable<std::optional<TransportError>> read_one_piece_then_stop(
    const Client& client, Request request, std::size_t pieces)
{
    auto opened = co_await client.open(std::move(request));
    if (!opened)
        co_return opened.error();
    for (std::size_t i = 0; i < pieces; ++i) {
        auto chunk = co_await opened->body.next_chunk();
        if (!chunk)
            co_return chunk.error();
        if (!*chunk)
            co_return TransportError { Stage::Body, "the body ended early" };
    }
    co_return std::nullopt; // the stream is dropped here
}

// A reply far larger than anything the client may buffer: what the server manages to write after the reader
// stops is bounded by the sockets' buffers, and then its connection is gone.
TEST(BodyStream, StoppingEarlyAbandonsTheRestOfTheBody)
{
    // 64 MiB to send and a bound of 24 MiB written: having read one piece or none, the reader
    // leaves the server far short of the whole body.
    constexpr std::size_t body_size = std::size_t(64) << 20;
    constexpr std::size_t bound = std::size_t(24) << 20;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
    TestServer server(authority().issue(), [&](const ReceivedRequest&) {
        // A reply of that head and body_size further bytes; the slow-reader test below expects
        // such bytes all to be 'x'.
        return Reply { head, false, body_size };
    });
    auto client = build_client();
    ASSERT_TRUE(client);

    // With 0 pieces the reply is dropped straight after open, before any of the body is asked for.
    for (std::size_t pieces : { 1u, 0u }) {
        SCOPED_TRACE(std::to_string(pieces) + " pieces read");
        // The count of requests so far is this request's index, by which wait_for_delivery finds
        // what the server wrote for it.
        std::size_t request = server.requests().size();

        auto failure = run_task(read_one_piece_then_stop(*client, get(server.url("/large")), pieces));

        ASSERT_FALSE(failure) << failure->description;
        auto delivery = server.wait_for_delivery(request, 30s);
        ASSERT_TRUE(delivery);
        EXPECT_FALSE(delivery->complete);
        // What was written stays under the bound, and the delivery did not complete.
        EXPECT_LT(delivery->written, bound);
    }
    // The client goes on as before.
    TestServer small(authority().issue(), [](const ReceivedRequest&) { return respond(200, {}, "after"); });
    // The same client must still answer a new request after abandoning two transfers.
    auto after = client->send_blocking(get(small.url("/after")));
    ASSERT_TRUE(after.has_value()) << after.error().description;
    EXPECT_EQ(after->body, "after");
}

struct BrokenCase {
    std::string_view name;
    Reply reply;
    // Compared with the joined pieces, so it also checks that a failure keeps what came before it.
    std::string received; // what arrives before the failure
};

// Every case runs at once, each against a server of its own, so that the time-outs run out together.
TEST(BodyStream, FailsAtTheBodyStageWhenTheBodyCannotBeReadToItsEnd)
{
    const std::string head_of_ten = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    const std::string one_chunk = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n";
    const BrokenCase cases[] = {
        { "half the body, then a stall until the time-out", stall_after(head_of_ten + "12345"), "12345" },
        { "one chunk, then a stall until the time-out", stall_after(one_chunk), "abcde" },
        { "a head, then a stall until the time-out", stall_after(head_of_ten), "" },
        { "half the body, then the connection closes", close_after(head_of_ten + "12345"), "12345" },
        { "one chunk, then the connection closes", close_after(one_chunk), "abcde" },
    };
    // A 2-second overall time-out ends the three stalled cases; since all five run together, the
    // test waits about that once, not once per case.
    auto client = build_client(2s);
    ASSERT_TRUE(client);

    // Servers are held by pointer and readings is sized before any task starts, so what each task
    // refers to stays in place until run returns.
    std::vector<std::unique_ptr<TestServer>> servers;
    std::vector<Reading> readings(std::size(cases));
    boost::asio::io_context context;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Reply reply = cases[i].reply;
        servers.push_back(std::make_unique<TestServer>(
            authority().issue(), [reply](const ReceivedRequest&) { return reply; }));
        // A capture-free coroutine lambda: the url is kept by value in the coroutine frame, while
        // client and out are references that must outlive the task.
        auto task = [](const Client& client, std::string url, Reading& out) -> boost::asio::awaitable<void> {
            out = co_await read_through(client, get(std::move(url)));
        };
        boost::asio::co_spawn(
            context, task(*client, servers.back()->url("/broken"), readings[i]), boost::asio::detached);
    }
    // Returns only when all five tasks have ended, by failure or otherwise.
    context.run();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Reading& reading = readings[i];
        ASSERT_FALSE(reading.open_failure) << reading.open_failure->description;
        EXPECT_EQ(reading.status, 200);
        // A failure does not take back the pieces handed over before it.
        EXPECT_EQ(reading.body(), cases[i].received);
        ASSERT_TRUE(reading.body_failure);
        EXPECT_EQ(reading.body_failure->stage, Stage::Body);
        EXPECT_FALSE(reading.body_failure->description.empty());
        EXPECT_TRUE(reading.ends_the_same_again);
        EXPECT_FALSE(reading.ended);
    }
}

// The server falls silent with the connection open: before its head, after it, or after part of the body. The
// request's stall time-out ends each long before the overall one would.
TEST(BodyStream, GivesUpOnAnAnswerThatStalls)
{
    // The head promises 100000 bytes, so a stall after it or after 30000 bytes leaves the body
    // unfinished.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    struct Case {
        std::string_view name;
        Reply reply;
        std::optional<Stage> open_failure; // else the body fails
        std::size_t received;
    };
    // A stall before the head fails open at the Send stage; after it, open succeeds and next_chunk
    // fails at the Body stage, having handed over exactly the bytes sent.
    const Case cases[] = {
        { "before the head", never_answer(), Stage::Send, 0 },
        { "after the head", stall_after(head), std::nullopt, 0 },
        { "after part of the body", stall_after(head + patterned(30000)), std::nullopt, 30000 },
    };
    // With an overall time-out of 60 seconds, an end within 30 seconds shows that the request's
    // stall time-out did it.
    auto client = build_client(60s);
    ASSERT_TRUE(client);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(authority().issue(), [&](const ReceivedRequest&) { return c.reply; });
        auto request = get(server.url("/stalled"));
        // The stall time-out is set on this request alone, far shorter than the client's overall
        // one.
        request.stall_timeout = scaled(300ms);
        const auto began = std::chrono::steady_clock::now();

        Reading reading = run_task(read_through(*client, std::move(request)));

        EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "ended by the overall time-out";
        if (c.open_failure) {
            ASSERT_TRUE(reading.open_failure);
            EXPECT_EQ(reading.open_failure->stage, *c.open_failure);
            continue;
        }
        ASSERT_FALSE(reading.open_failure) << reading.open_failure->description;
        ASSERT_TRUE(reading.body_failure);
        EXPECT_EQ(reading.body_failure->stage, Stage::Body);
        EXPECT_FALSE(reading.ended);
        EXPECT_TRUE(reading.ends_the_same_again);
        // The server sent head plus patterned(received), so the body must match that text;
        // patterned(0) is empty.
        EXPECT_EQ(reading.body(), patterned(c.received));
    }
}

// A reader slower than the stall time-out holds the transfer back once the read-ahead is full; that is no
// stall of the server's, and the whole body still arrives.
boost::asio::awaitable<Reading> read_slowly(
    const Client& client, Request request, std::chrono::milliseconds pause)
{
    Reading reading;
    auto opened = co_await client.open(std::move(request));
    if (!opened) {
        reading.open_failure = opened.error();
        co_return reading;
    }
    reading.status = opened->status;
    // The timer runs on the coroutine's own executor, so the pauses hold only this reader.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int i = 0;; ++i) {
        // Pausing before every eighth read (i = 0, 8, 16, ...) leaves the reader idle for longer
        // than the stall time-out while the server goes on sending.
        if (i % 8 == 0) {
            timer.expires_after(pause);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        auto chunk = co_await opened->body.next_chunk();
        if (!chunk) {
            reading.body_failure = chunk.error();
            co_return reading;
        }
        if (!*chunk) {
            reading.ended = true;
            co_return reading;
        }
        reading.pieces.push_back(std::move(**chunk));
    }
}

TEST(BodyStream, WaitsForASlowReaderWithoutTakingItForAStall)
{
    // 12 MiB, far more than one read hands over, so the reader pauses many times before the end.
    constexpr std::size_t body_size = std::size_t(12) << 20;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
    TestServer server(authority().issue(), [&](const ReceivedRequest&) {
        return Reply { head, false, body_size };
    });
    // The overall time-out is long enough to cover every pause of the reader.
    auto client = build_client(120s);
    ASSERT_TRUE(client);
    auto request = get(server.url("/slow"));
    request.stall_timeout = scaled(200ms);

    // Each 400 ms pause is twice the 200 ms stall time-out, so counting the reader's pauses as
    // stalls would fail the body.
    Reading reading = run_task(read_slowly(*client, std::move(request), scaled(400ms)));

    ASSERT_FALSE(reading.open_failure) << reading.open_failure->description;
    ASSERT_FALSE(reading.body_failure) << reading.body_failure->description;
    EXPECT_TRUE(reading.ended);
    EXPECT_EQ(reading.body(), std::string(body_size, 'x'));
    // No read hands over more than its share of what was read ahead.
    for (const auto& piece : reading.pieces)
        EXPECT_LE(piece.size(), std::size_t(256) << 10);
}

TEST(BodyStream, FailsOnceTheClientIsGone)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    TestServer server(authority().issue(), [&](const ReceivedRequest&) {
        return Reply { head, false, 1000000 };
    });
    auto client = build_client();
    ASSERT_TRUE(client);

    // The head is read while the client lives; the million-byte body is still to come.
    auto opened = run_task(client->open(get(server.url("/left"))));
    ASSERT_TRUE(opened.has_value()) << opened.error().description;
    // Destroying the client leaves the opened reply in the test's hands.
    client.reset();

    auto chunk = run_task(opened->body.next_chunk());
    ASSERT_FALSE(chunk.has_value());
    EXPECT_EQ(chunk.error().stage, Stage::Body);
    // The reply's body fails at the Body stage with the shutdown description instead of reading
    // on.
    EXPECT_EQ(chunk.error().description, "the HTTPS client was shut down");
}

} // namespace
} // namespace moldura::https
