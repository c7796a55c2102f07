#pragma once

// A plain HTTP listener on a free port of 127.0.0.1 that records every connection it accepts and the request
// line each one sends, and answers each with a small page that any origin may read.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moldura::testing {

class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool listening() const { return port_ > 0; }
    int port() const { return port_; }
    // The request paths, one per accepted connection: "tls" for one that began a TLS handshake, "" for one
    // that sent no request line.
    std::vector<std::string> seen() const;

private:
    void serve();

    int socket_ = -1;
    int port_ = -1;
    int wake_[2] = { -1, -1 };
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    std::thread thread_;
};

} // namespace moldura::testing
