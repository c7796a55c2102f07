/*
 * Serves connections on a background thread. The constructor binds a listening socket to a
 * kernel-chosen loopback port, makes a wake pipe and starts serve(). serve() waits on both, reads
 * each connection's request path, records it under the mutex, sends the fixed answer and closes
 * the connection. The destructor writes to the pipe to end the loop, joins, then closes every
 * descriptor.
 */
#include "loopback_listener.hpp"

#include "harness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace moldura::testing {

namespace {

constexpr const char* answer
    = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\n"
      "Content-Length: 2\r\nConnection: close\r\n\r\nok";

// The path of "GET /path HTTP/1.1", read until the end of the request's head.
std::string request_path(int connection)
{
    std::string head;
    char buffer[1024];
    // Stops at the blank line ending the head, or once 16384 bytes have arrived without one.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        pollfd ready { connection, POLLIN, 0 };
        // A client that sends nothing ends the read after the scaled five seconds instead of
        // holding the serving thread.
        if (poll(&ready, 1, int(scaled(5s).count())) <= 0)
            break;
        ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, std::size_t(got));
        // A TLS client hello: the client waits for the server's, which never comes.
        if (head[0] == '\x16')
            return "tls";
    }
    // For "GET /x HTTP/1.1", first is 3 and second is 6, so the path is substr(4, 2), "/x"; with
    // fewer than two spaces the result is "".
    auto first = head.find(' ');
    auto second = first == std::string::npos ? first : head.find(' ', first + 1);
    if (second == std::string::npos)
        return "";
    return head.substr(first + 1, second - first - 1);
}

} // namespace

LoopbackListener::LoopbackListener()
{
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left zero so the kernel picks one, read back by getsockname; on any failure
    // port_ stays -1 and no thread starts.
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(socket_, 16) != 0
        || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || pipe(wake_) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackListener::~LoopbackListener()
{
    // The thread exists only if setup succeeded; one byte on the pipe wakes its poll.
    if (thread_.joinable()) {
        char stop = 0;
        (void)!write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : { socket_, wake_[0], wake_[1] }) {
        if (fd >= 0)
            close(fd);
    }
}

std::vector<std::string> LoopbackListener::seen() const
{
    std::lock_guard lock(mutex_);
    return seen_;
}

void LoopbackListener::serve()
{
    for (;;) {
        pollfd ready[2] = { { socket_, POLLIN, 0 }, { wake_[0], POLLIN, 0 } };
        // A poll error or any event on the pipe ends the loop.
        if (poll(ready, 2, -1) < 0 || ready[1].revents)
            return;
        int connection = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::string path = request_path(connection);
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(path);
        }
        (void)!send(connection, answer, std::strlen(answer), MSG_NOSIGNAL);
        close(connection);
    }
}

} // namespace moldura::testing
