#pragma once

// Servers on 127.0.0.1 for the tests: a small HTTPS/1.1 server whose every answer is scripted byte for byte
// (so that it can stall, cut a body short or never answer), and a TCP listener that never says a word.

#include "deadlines.hpp"
#include "test_authority.hpp"

#include <moldura/https.hpp>

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace moldura::https::test_support {

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<Header> headers;
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const;
    // The target without its query.
    std::string_view path() const;
    // Lower-cased, to compare the whole set a request carried.
    std::multiset<std::string> header_names() const;
};

struct Reply {
    std::string bytes; // written as they are
    bool close = false; // close the connection after them; otherwise wait for what the client sends next
    std::size_t filler = 0; // that many more bytes ('x'), written after `bytes` in pieces
};

// How far a reply got: every byte written, or the connection failed under it.
struct Delivery {
    std::size_t written = 0;
    bool complete = false;
};

Reply respond(int status, std::vector<Header> headers, std::string_view body);
Reply never_answer();
Reply stall_after(std::string bytes);
Reply close_after(std::string bytes);

// Called on the connection's own thread, so a handler may wait.
using Handler = std::function<Reply(const ReceivedRequest&)>;

// How clients reach the server: straight to its port, or through it as their HTTP proxy, where every
// connection first asks to CONNECT to some host and then speaks TLS with the server itself. Through the proxy
// a client can be made to talk to any host name without anything leaving loopback.
enum class Entry { Direct, ThroughConnect };

class TestServer {
public:
    // Answers from its table of paths (route), which a test may add to while the server runs; a request to a
    // path nobody routed gets 404.
    explicit TestServer(const Identity& identity, Entry entry = Entry::Direct);
    // Answers every request with the handler instead.
    TestServer(const Identity& identity, Handler handler, Entry entry = Entry::Direct);
    ~TestServer();

    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // What requests to that target answer: the whole target, query and all, or else the path without its
    // query. Routing a target again replaces its answer. A server made with a handler reads no routes.
    void route(std::string target, Handler answer);
    void route(std::string target, Reply reply);

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:PORT"
    std::string origin() const;
    std::string url(std::string_view path) const;
    // Every request read so far, in the order they arrived.
    std::vector<ReceivedRequest> requests() const;
    // Waits until that many requests have arrived, or the limit (scaled) passed; says which.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
    // Waits until the reply to the request of that number (from 0) has been written or failed, or the limit
    // (scaled) passed.
    std::optional<Delivery> wait_for_delivery(std::size_t request, std::chrono::milliseconds limit) const;
    // The targets of the CONNECT requests, in the order they arrived.
    std::vector<std::string> connect_targets() const;
    // "http://127.0.0.1:PORT", for the proxy variables.
    std::string proxy_url() const;

private:
    void accept_loop();
    void serve(int fd);
    bool accept_connect(int fd);
    Reply routed(const ReceivedRequest& request);

    SSL_CTX* context_ = nullptr;
    Handler handler_;
    Entry entry_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::optional<Delivery>> deliveries_; // one a request, empty while its reply is written
    std::vector<std::string> connect_targets_;
    std::map<std::string, Handler, std::less<>> routes_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

// Accepts connections on loopback, holds them open and never reads or writes.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();

    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return port_; }
    // Connects once itself and counts the connections accepted before its own. The kernel queues connections
    // in the order they were made, so this tells whether anyone connected before the call without waiting a
    // set time.
    std::size_t connections_before_own();

private:
    void accept_loop();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    std::mutex mutex_;
    std::condition_variable accepted_;
    std::vector<std::uint16_t> peer_ports_; // in the order accepted
    std::vector<int> connections_;
    bool stopping_ = false;
};

using moldura::testing::scaled;

// The user agent the clients of the tests send, the program's own form.
inline constexpr std::string_view program_user_agent = "SorviDesktop/0.1.0 (Moldura; online)";

// A plain GET of the address, as the tests ask for one.
inline Request get(std::string url)
{
    return { "GET", std::move(url), {}, {} };
}

} // namespace moldura::https::test_support
