#pragma once

// The HTTPS client: libcurl behind one transfer thread. Requests never follow redirects, never speak anything
// but HTTPS and keep no cookies; a task that awaits a request holds no thread while it waits. A reply can be
// read whole, or as a head followed by its body piece by piece.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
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
    // Replaces the settings' overall time-out for this request alone.
    std::optional<std::chrono::milliseconds> timeout {};
    // Gives up once no byte of the answer has arrived for this long, while the reader keeps up; none by
    // default.
    std::optional<std::chrono::milliseconds> stall_timeout {};
};

// The first header of that name, compared without regard to case.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name);

struct Response {
    int status = 0;
    std::vector<Header> headers;
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

struct TransportError {
    enum class Stage {
        Send, // nothing of an answer arrived: refused scheme, connection, TLS, time-out before the head
        Body, // the head arrived but the body could not be read completely
    };
    Stage stage = Stage::Send;
    std::string description;
};

using Chunk = std::optional<std::string>; // a piece of a body; no value once the body has ended

// The body of a reply, read as it arrives. The client reads ahead of its reader by a few MiB at most and then
// waits until the reader catches up, so a slow reader holds back the server instead of filling memory.
// Dropping the stream before the end abandons the transfer: its connection is closed and the rest of the body
// is never read.
class BodyStream {
public:
    struct Source; // the transfer the pieces come from
    BodyStream(); // reads nothing: every read fails
    explicit BodyStream(std::unique_ptr<Source>);
    BodyStream(BodyStream&&) noexcept;
    BodyStream& operator=(BodyStream&&) noexcept;
    ~BodyStream();

    // The next piece, never empty: what has arrived since the last read, up to 256 KiB, in order; no value
    // once the body has ended. A body that cannot be read to its end fails with the stage Body. After the end
    // or a failure every further call gives the same again. One read at a time; the stream must outlive the
    // read.
    boost::asio::awaitable<std::expected<Chunk, TransportError>> next_chunk();

private:
    std::unique_ptr<Source> source_;
};

// The head of a reply, with its body still to be read.
struct StreamedResponse {
    int status = 0;
    std::vector<Header> headers;
    BodyStream body;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

struct Settings {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout { 8000 };
    // From the start of connecting until the last byte of the body.
    std::chrono::milliseconds total_timeout { 60000 };
    // PEM roots the client trusts. The program hands in the compiled-in public roots; tests hand in their own
    // certificate authority. Read once, when the client is built, into the store that all its requests share.
    std::string trusted_roots_pem;
    // Whether the operating system's own store of roots, as its TLS library finds it, is trusted too. With
    // SystemRoots::Yes, `trusted_roots_pem` only adds to that store and may be empty.
    enum class SystemRoots { No, Yes };
    SystemRoots system_roots = SystemRoots::No;
};

class Client {
public:
    // Fails with libcurl's own text when libcurl cannot give what the settings ask for, and when no root of
    // the settings can be read.
    static std::expected<std::unique_ptr<Client>, std::string> build(Settings);
    // Stops the transfer thread; requests and bodies still under way fail. Destroy the client before the
    // executors of the tasks still waiting on it go away.
    ~Client();

    // The same, ahead of the destruction; the client then fails every request.
    void stop() const;

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const Settings& settings() const;

    // Sends the request once and resumes when the head of the answer has arrived, or with the stage Send when
    // none did. Safe to call from any number of tasks at once; every await resumes through the executor it
    // was made on. The body stream may outlive the client; its reads then fail. Hand in a named request
    // (`co_await client.open(std::move(request))`): GCC 12 destroys a braced temporary inside a co_await
    // expression twice.
    boost::asio::awaitable<std::expected<StreamedResponse, TransportError>> open(Request) const;
    // The same, with the whole body read into memory.
    boost::asio::awaitable<std::expected<Response, TransportError>> send(Request) const;
    // Blocks the calling thread; for callers that are not tasks.
    std::expected<Response, TransportError> send_blocking(Request) const;

    struct Engine; // the transfer thread, shared with the body streams it feeds

private:
    explicit Client(std::shared_ptr<Engine>);
    std::shared_ptr<Engine> engine_;
};

} // namespace moldura::https
