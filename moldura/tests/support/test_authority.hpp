#pragma once

// A throw-away certificate authority made at run time, and server certificates issued by it. Nothing here is
// ever written to disk by the helper itself.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace moldura::https::test_support {

struct Identity {
    std::string certificate_pem;
    std::string private_key_pem;
};

struct IssueOptions {
    std::vector<std::string> ip_addresses { "127.0.0.1" };
    std::vector<std::string> dns_names;
    bool expired = false;
};

class TestAuthority {
public:
    explicit TestAuthority(const std::string& common_name);

    const std::string& root_pem() const { return root_pem_; }
    Identity issue(const IssueOptions& options = {}) const;

private:
    std::shared_ptr<EVP_PKEY> key_;
    std::shared_ptr<X509> root_;
    std::string root_pem_;
};

} // namespace moldura::https::test_support
