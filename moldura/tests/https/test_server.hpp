#pragma once

// Servers on 127.0.0.1 for the client's tests: a small HTTPS/1.1 server whose every answer is scripted byte
// for byte (so that it can stall, cut a body short or never answer), and a TCP listener that never says a
// word.

#include "test_authority.hpp"

#include <moldura/https.hpp>

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace moldura::https::test_support {

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<Header> headers;
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const;
    // Lower-cased, to compare the whole set a request carried.
    std::multiset<std::string> header_names() const;
};

struct Reply {
    std::string bytes; // written as they are
    bool close = false; // close the connection after them; otherwise wait for what the client sends next
};

Reply respond(int status, std::vector<Header> headers, std::string_view body);
Reply never_answer();
Reply stall_after(std::string bytes);
Reply close_after(std::string bytes);

// Called on the connection's own thread, so a handler may wait.
using Handler = std::function<Reply(const ReceivedRequest&)>;

class TestServer {
public:
    TestServer(const Identity& identity, Handler handler);
    ~TestServer();

    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const;
    // Every request read so far, in the order they arrived.
    std::vector<ReceivedRequest> requests() const;
    // Waits until that many requests have arrived, or the limit passed; says which.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

private:
    void accept_loop();
    void serve(int fd);

    SSL_CTX* context_ = nullptr;
    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<ReceivedRequest> requests_;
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

} // namespace moldura::https::test_support
