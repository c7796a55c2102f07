#include "test_tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace moldura::testing {

namespace {

X509* make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
    long serial, const char* extensions[][2])
{
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
    for (int i = 0; extensions[i][0]; ++i) {
        X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, &context, extensions[i][0], extensions[i][1]);
        if (!extension) {
            X509_free(certificate);
            return nullptr;
        }
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (!X509_sign(certificate, issuer_key, EVP_sha256())) {
        X509_free(certificate);
        return nullptr;
    }
    return certificate;
}

} // namespace

TestCertificates::TestCertificates()
{
    authority_key_ = EVP_EC_gen("P-256");
    server_key_ = EVP_EC_gen("P-256");
    if (!authority_key_ || !server_key_)
        return;
    const char* authority_extensions[][2] = {
        { "basicConstraints", "critical,CA:TRUE" },
        { "keyUsage", "critical,keyCertSign,cRLSign" },
        { "subjectKeyIdentifier", "hash" },
        { nullptr, nullptr },
    };
    authority_ = make_certificate(
        authority_key_, "Moldura Test Authority", nullptr, authority_key_, 1, authority_extensions);
    if (!authority_)
        return;
    const char* server_extensions[][2] = {
        { "basicConstraints", "critical,CA:FALSE" },
        { "keyUsage", "critical,digitalSignature" },
        { "extendedKeyUsage", "serverAuth" },
        { "subjectAltName", "IP:127.0.0.1,DNS:localhost" },
        { "authorityKeyIdentifier", "keyid" },
        { nullptr, nullptr },
    };
    server_certificate_
        = make_certificate(server_key_, "127.0.0.1", authority_, authority_key_, 2, server_extensions);
}

TestCertificates::~TestCertificates()
{
    X509_free(server_certificate_);
    X509_free(authority_);
    EVP_PKEY_free(server_key_);
    EVP_PKEY_free(authority_key_);
}

std::string TestCertificates::server_pem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, server_certificate_);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, std::size_t(size));
    BIO_free(bio);
    return pem;
}

LoopbackServer::LoopbackServer(const TestCertificates& certificates)
    : server_(certificates.server_certificate(), certificates.server_key())
{
    // One request a connection: a kept-alive connection would hold stop() until it timed out.
    server_.set_keep_alive_max_count(1);
}

LoopbackServer::~LoopbackServer()
{
    server_.stop();
    if (thread_.joinable())
        thread_.join();
}

bool LoopbackServer::start()
{
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
}

} // namespace moldura::testing
