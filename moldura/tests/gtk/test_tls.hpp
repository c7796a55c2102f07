#pragma once

// A certificate authority made for one test run, a server certificate for 127.0.0.1 it signs, and an HTTPS
// server on loopback presenting it.

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace moldura::testing {

class TestCertificates {
public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    bool valid() const { return server_certificate_ && server_key_; }
    X509* server_certificate() const { return server_certificate_; }
    EVP_PKEY* server_key() const { return server_key_; }
    std::string server_pem() const;

private:
    EVP_PKEY* authority_key_ = nullptr;
    X509* authority_ = nullptr;
    EVP_PKEY* server_key_ = nullptr;
    X509* server_certificate_ = nullptr;
};

class LoopbackServer {
public:
    explicit LoopbackServer(const TestCertificates&);
    ~LoopbackServer();

    httplib::SSLServer& routes() { return server_; }
    // Binds to a free port of 127.0.0.1 and serves on a thread of its own; false when no port could be had.
    bool start();
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = -1;
};

} // namespace moldura::testing
