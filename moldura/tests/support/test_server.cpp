/*
 * Runs scripted HTTPS/1.1 servers and a silent TCP listener on loopback for the tests. Each server
 * binds a port the kernel chooses, and one acceptor thread hands every accepted descriptor to a
 * new worker thread while holding the shared mutex. The worker may first answer a plain-text
 * CONNECT, then does the TLS handshake and loops: it reads a request, records it, asks the handler
 * for a Reply and writes it. Requests, deliveries, CONNECT targets, routes, descriptors and
 * threads all sit behind one mutex, and one condition variable wakes waiters whenever a request
 * arrives or a reply finishes. Destruction stops accepting first, then wakes and joins the
 * workers, and closes descriptors last.
 */
#include "test_server.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace moldura::https::test_support {
namespace {

// Aborts the whole test run when a setup step fails, so no test goes on against a half-built
// server; the message names the step.
void require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "test server: %s failed\n", what);
    std::abort();
}

// ASCII-only lower-casing that does not depend on the locale, used to compare header names.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), lower);
    return result;
}

// Strips spaces and tabs at both ends, and empty or all-blank text gives an empty view. Example: "
// a b\t" has its first non-blank at 2 and last at 4, giving substr(2, 3) = "a b".
std::string_view trim(std::string_view text)
{
    auto begin = text.find_first_not_of(" \t");
    if (begin == text.npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A listening socket on 127.0.0.1 and a port the kernel picked.
int listen_on_loopback(std::uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(fd >= 0, "socket");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero from the zeroed address, so bind takes any free port; getsockname
    // below reports which one it got.
    require(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    require(::listen(fd, 64) == 0, "listen");
    socklen_t length = sizeof address;
    require(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    port = ntohs(address.sin_port);
    return fd;
}

// The client's port, which SilentListener uses to pick out its own connection among those
// accepted.
std::uint16_t peer_port(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Accepts connections until `stopping` is set, handing each to `take` under the lock that guards it.
template <class Take>
void accept_until_stopped(int listener, std::mutex& mutex, const bool& stopping, Take take)
{
    // accept4 blocks until the destructor's shutdown of the listener makes it return, and the
    // stopping check then ends the loop.
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // The lock is taken before stopping is checked, so a connection accepted during
        // destruction is closed here and never added after the destructor has walked the list.
        std::lock_guard lock(mutex);
        if (stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        // A failed accept while not stopping is skipped, and the loop tries again.
        if (fd >= 0)
            take(fd);
    }
}

// Builds a TLS server context from the PEM pair held in memory. SSL_CTX_use_certificate and
// SSL_CTX_use_PrivateKey take their own references, so the parsed objects can be freed on return.
// The caller owns the context.
SSL_CTX* server_context(const Identity& identity)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    require(context != nullptr, "SSL_CTX_new");

    std::unique_ptr<BIO, decltype(&BIO_free)> certificate_bio(
        BIO_new_mem_buf(identity.certificate_pem.data(), int(identity.certificate_pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
        BIO_new_mem_buf(identity.private_key_pem.data(), int(identity.private_key_pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    // If either PEM fails to parse, the run aborts and no partly configured context is returned.
    require(certificate && key, "reading the identity");
    require(SSL_CTX_use_certificate(context, certificate.get()) == 1, "certificate");
    require(SSL_CTX_use_PrivateKey(context, key.get()) == 1, "private key");
    return context;
}

// Reads one request; what the client sent beyond it stays in `buffer` for the next.
std::optional<ReceivedRequest> read_request(SSL* ssl, std::string& buffer)
{
    // Appends one SSL_read of up to 16 KiB to buffer, and returns false on end of stream or any
    // error, which gives up on the request.
    auto fill = [&] {
        char chunk[16384];
        int got = SSL_read(ssl, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        buffer.append(chunk, size_t(got));
        return true;
    };

    std::size_t end;
    // The head may already be fully buffered from bytes left over by the previous call, in which
    // case nothing is read.
    while ((end = buffer.find("\r\n\r\n")) == buffer.npos) {
        if (!fill())
            return std::nullopt;
    }
    // head points into buffer, so buffer must not change until the header lines are parsed; that
    // is why the erase comes after that loop.
    std::string_view head(buffer.data(), end);
    ReceivedRequest request;

    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // Example: "GET /a?b=1 HTTP/1.1" has spaces at 3 and 10, giving method "GET" and target
    // substr(4, 6) = "/a?b=1". A line with fewer than two spaces ends the connection.
    auto first_space = request_line.find(' ');
    auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == request_line.npos || second_space == request_line.npos)
        return std::nullopt;
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);

    // end excludes the final blank line, so a head with only a request line has no CRLF and yields
    // no headers.
    std::string_view rest = line_end == head.npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto next = rest.find("\r\n");
        std::string_view line = rest.substr(0, next);
        rest = next == rest.npos ? std::string_view() : rest.substr(next + 2);
        // A line without a colon rejects the whole request. Values are trimmed, but names are kept
        // as sent, with order and duplicates kept.
        auto colon = line.find(':');
        if (colon == line.npos)
            return std::nullopt;
        request.headers.push_back(
            { std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))) });
    }
    // Drops the head and its blank line, leaving the body and any later pipelined bytes.
    buffer.erase(0, end + 4);

    // Without Content-Length the body is empty.
    std::size_t length = 0;
    if (auto declared = request.header("Content-Length"))
        length = std::stoul(std::string(*declared));
    // Keeps reading until the declared body is buffered; bytes beyond it stay for the next
    // request.
    while (buffer.size() < length) {
        if (!fill())
            return std::nullopt;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return request;
}

// Keeps writing until every byte is sent, and adds each partial write to written even if a later
// one fails, so a Delivery shows how far the reply got.
bool write_all(SSL* ssl, std::string_view bytes, std::size_t& written)
{
    while (!bytes.empty()) {
        int sent = SSL_write(ssl, bytes.data(), int(bytes.size()));
        if (sent <= 0)
            return false;
        bytes.remove_prefix(size_t(sent));
        written += size_t(sent);
    }
    return true;
}

// Writes the scripted bytes, then the filler as 'x' in pieces of at most 64 KiB. Example: a filler
// of 150000 goes out as 65536, 65536 and 18928. An empty reply writes nothing and still counts as
// complete.
Delivery write_reply(SSL* ssl, const Reply& reply)
{
    Delivery delivery;
    if (!write_all(ssl, reply.bytes, delivery.written))
        return delivery;
    const std::string piece(64 * 1024, 'x');
    for (std::size_t left = reply.filler; left > 0;) {
        std::size_t size = std::min(left, piece.size());
        if (!write_all(ssl, std::string_view(piece).substr(0, size), delivery.written))
            return delivery;
        left -= size;
    }
    delivery.complete = true;
    return delivery;
}

} // namespace

// Case-insensitive lookup of the first header with that name. The view points into this request,
// so it must not outlive it.
std::optional<std::string_view> ReceivedRequest::header(std::string_view name) const
{
    for (const auto& h : headers) {
        if (lowered(h.name) == lowered(name))
            return h.value;
    }
    return std::nullopt;
}

std::string_view ReceivedRequest::path() const
{
    // With no '?', find gives npos and substr takes the whole target.
    return std::string_view(target).substr(0, target.find('?'));
}

std::multiset<std::string> ReceivedRequest::header_names() const
{
    std::multiset<std::string> names;
    for (const auto& h : headers)
        names.insert(lowered(h.name));
    return names;
}

// The status line always carries the reason "Scripted", and a Content-Length for the body is
// always added, so one passed in headers would appear twice. Example: respond(404, {}, "no") gives
// "HTTP/1.1 404 Scripted\r\nContent-Length: 2\r\n\r\nno".
Reply respond(int status, std::vector<Header> headers, std::string_view body)
{
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& h : headers)
        bytes += h.name + ": " + h.value + "\r\n";
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    bytes += body;
    return { std::move(bytes), false, 0 };
}

// The request is read and nothing is written; the connection stays open and waits for the client's
// next request.
Reply never_answer()
{
    return {};
}

// The connection stays open after these bytes, so a short or partial response leaves the client
// waiting.
Reply stall_after(std::string bytes)
{
    return { std::move(bytes), false, 0 };
}

Reply close_after(std::string bytes)
{
    return { std::move(bytes), true, 0 };
}

// The routing handler captures this. It is only called on worker threads, which start after
// construction has finished.
TestServer::TestServer(const Identity& identity, Entry entry)
    : TestServer(
        identity, [this](const ReceivedRequest& request) { return routed(request); }, entry)
{
}

// The initialisers build the TLS context first. The listener and the acceptor thread start last,
// once every member they use exists.
TestServer::TestServer(const Identity& identity, Handler handler, Entry entry)
    : context_(server_context(identity))
    , handler_(std::move(handler))
    , entry_(entry)
{
    listener_ = listen_on_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer()
{
    {
        // Set under the lock so the acceptor's check right after accept sees it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ::shutdown(listener_, SHUT_RDWR);
    // After this join no connection or worker can be added, so the lists below no longer change.
    acceptor_.join();
    {
        // Shutting the sockets down wakes workers blocked in SSL_read. A handler that is still
        // waiting holds up the join below until it returns.
        std::lock_guard lock(mutex_);
        for (int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_)
        worker.join();
    // Closed only after every worker has ended, so no worker still uses a descriptor number the
    // system could reuse.
    for (int fd : connections_)
        ::close(fd);
    ::close(listener_);
    SSL_CTX_free(context_);
}

// Locked because workers look up routes_ while a test adds to it.
void TestServer::route(std::string target, Handler answer)
{
    std::lock_guard lock(mutex_);
    routes_[std::move(target)] = std::move(answer);
}

// The reply is copied into the handler and returned afresh for every request.
void TestServer::route(std::string target, Reply reply)
{
    route(std::move(target), [reply = std::move(reply)](const ReceivedRequest&) { return reply; });
}

// The answer is called outside the lock: it may wait, and other connections go on meanwhile.
Reply TestServer::routed(const ReceivedRequest& request)
{
    // Example: for the target "/a?x=1", a route "/a?x=1" wins; if only "/a" is routed, the path
    // lookup finds it.
    Handler answer;
    {
        std::lock_guard lock(mutex_);
        auto found = routes_.find(request.target);
        if (found == routes_.end())
            found = routes_.find(request.path());
        if (found == routes_.end())
            return respond(404, {}, "nothing is routed here");
        // The handler is copied, so it can run after the lock is released even if the route is
        // replaced meanwhile.
        answer = found->second;
    }
    return answer(request);
}

std::string TestServer::origin() const
{
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::string TestServer::url(std::string_view path) const
{
    return origin() + std::string(path);
}

// Returns a copy taken under the lock, so callers can read it while workers keep appending.
std::vector<ReceivedRequest> TestServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool TestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    // The predicate is checked again on every wake-up, so spurious wake-ups do not count as
    // arrivals.
    return arrived_.wait_for(lock, scaled(limit), [&] { return requests_.size() >= count; });
}

std::optional<Delivery> TestServer::wait_for_delivery(
    std::size_t request, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    // A request's slot is added empty when the request is read and filled once its reply is
    // written or fails, so the slot must both exist and hold a value.
    if (!arrived_.wait_for(
            lock, scaled(limit), [&] { return request < deliveries_.size() && deliveries_[request]; }))
        return std::nullopt;
    return deliveries_[request];
}

std::vector<std::string> TestServer::connect_targets() const
{
    std::lock_guard lock(mutex_);
    return connect_targets_;
}

std::string TestServer::proxy_url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Reads the plain-text CONNECT request byte by byte, so that nothing of the TLS handshake behind it is taken.
bool TestServer::accept_connect(int fd)
{
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
        char c;
        // Gives up on end of stream, on an error, or when more than 8192 bytes arrive without a
        // blank line.
        if (::recv(fd, &c, 1, 0) != 1 || head.size() > 8192)
            return false;
        head += c;
    }
    std::string_view line(head.data(), head.find("\r\n"));
    if (!line.starts_with("CONNECT ")) {
        std::string_view refusal = "HTTP/1.1 405 Only CONNECT\r\nContent-Length: 0\r\n\r\n";
        ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
        return false;
    }
    line.remove_prefix(std::string_view("CONNECT ").size());
    {
        std::lock_guard lock(mutex_);
        // Example: "CONNECT host.example.test:443 HTTP/1.1" records "host.example.test:443".
        connect_targets_.emplace_back(line.substr(0, line.find(' ')));
    }
    std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
    // Succeeds only if the whole reply goes out in one send. MSG_NOSIGNAL keeps a closed peer from
    // raising SIGPIPE.
    return ::send(fd, established.data(), established.size(), MSG_NOSIGNAL) == ssize_t(established.size());
}

void TestServer::accept_loop()
{
    // This runs with mutex_ held, so connections_ and workers_ change only while locked.
    accept_until_stopped(listener_, mutex_, stopping_, [this](int fd) {
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] {
            // A client that has hung up is an error of the write here, not a signal that ends the run.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            // The signal mask is per thread, so only this worker's writes are affected.
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            serve(fd);
        });
    });
}

// The descriptor is closed by the destructor only, so that its shutdown never reaches a reused number.
void TestServer::serve(int fd)
{
    // When the CONNECT exchange fails, the connection ends before any TLS is attempted.
    if (entry_ == Entry::ThroughConnect && !accept_connect(fd)) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    // Each connection gets its own SSL from the shared context. A failed handshake skips straight
    // to freeing it.
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        std::string buffer;
        while (auto request = read_request(ssl, buffer)) {
            std::size_t number;
            {
                std::lock_guard lock(mutex_);
                // A request's number is its index in both requests_ and deliveries_. It is taken
                // and pushed under one lock, so connections running at once get distinct numbers.
                number = requests_.size();
                requests_.push_back(*request);
                deliveries_.emplace_back();
            }
            arrived_.notify_all();
            // The handler runs without the lock, so a handler that waits does not stall other
            // connections.
            Reply reply = handler_(*request);
            Delivery delivery = write_reply(ssl, reply);
            {
                std::lock_guard lock(mutex_);
                deliveries_[number] = delivery;
            }
            arrived_.notify_all();
            // Stops after a failed write or a reply that asks to close; otherwise it reads the
            // next request on the same connection.
            if (!delivery.complete || reply.close)
                break;
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // Clears the OpenSSL errors a failed handshake or read leaves in this thread's error queue.
    ERR_clear_error();
    ::shutdown(fd, SHUT_RDWR);
}

SilentListener::SilentListener()
{
    listener_ = listen_on_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The only thread is the acceptor, so once it is joined the held connections can be closed
// straight away.
SilentListener::~SilentListener()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (int fd : connections_)
        ::close(fd);
    ::close(listener_);
}

// Records the client port of each accepted connection in accept order, and wakes
// connections_before_own.
void SilentListener::accept_loop()
{
    accept_until_stopped(listener_, mutex_, stopping_, [this](int fd) {
        connections_.push_back(fd);
        peer_ports_.push_back(peer_port(fd));
        accepted_.notify_all();
    });
}

std::size_t SilentListener::connections_before_own()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(fd >= 0, "socket");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    require(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
    socklen_t length = sizeof address;
    require(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    std::uint16_t own = ntohs(address.sin_port);

    std::unique_lock lock(mutex_);
    // The wait has no time limit and returns once the acceptor has taken this call's own
    // connection.
    accepted_.wait(lock, [&] { return std::ranges::find(peer_ports_, own) != peer_ports_.end(); });
    // The position of the own port is the number of connections accepted before it. Example:
    // peer_ports_ {50001, 50002, own} gives 2.
    auto before = std::size_t(std::ranges::find(peer_ports_, own) - peer_ports_.begin());
    lock.unlock();
    ::close(fd);
    return before;
}

} // namespace moldura::https::test_support
