#pragma once

// The HTTPS client: libcurl behind one transfer thread. Requests never follow redirects, never speak anything
// but HTTPS and keep no cookies; a task that awaits a request holds no thread while it waits.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moldura::https {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string url;
    // Sent as given, after the client's own User-Agent and Accept, which a header of the same name replaces.
    std::vector<Header> headers;
    std::string body;
};

struct Response {
    int status = 0;
    std::vector<Header> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct TransportError {
    enum class Stage {
        Send, // nothing of an answer arrived: refused scheme, connection, TLS, time-out before the head
        Body, // the head arrived but the body could not be read completely
    };
    Stage stage = Stage::Send;
    std::string description;
};

struct Settings {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout { 8000 };
    // From the start of connecting until the last byte of the body.
    std::chrono::milliseconds total_timeout { 60000 };
    // PEM roots the client trusts, and nothing else. The program hands in the compiled-in public roots; tests
    // hand in their own certificate authority.
    std::string trusted_roots_pem;
};

class Client {
public:
    // Fails with libcurl's own text when libcurl cannot give what the settings ask for.
    static std::expected<std::unique_ptr<Client>, std::string> build(Settings);
    // Stops the transfer thread; requests still under way fail. Destroy the client before the executors of
    // the tasks still waiting on it go away.
    ~Client();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const Settings& settings() const;

    // Safe to call from any number of tasks at once. The task resumes through the executor it awaited on.
    boost::asio::awaitable<std::expected<Response, TransportError>> send(Request) const;
    // Blocks the calling thread; for callers that are not tasks.
    std::expected<Response, TransportError> send_blocking(Request) const;

private:
    struct Impl;
    explicit Client(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl_;
};

} // namespace moldura::https
