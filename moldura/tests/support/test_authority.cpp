/*
 * Creates an in-memory certificate authority with a P-256 key and a self-signed root, then issues
 * server certificates signed by the root's key, returned as PEM text. The constructor builds the
 * root once. Each `issue` call makes a fresh key and certificate, names the root as issuer, and
 * adds the requested host names. Any checked OpenSSL call that fails prints what failed and aborts
 * the process, so no function here has an error path.
 */
#include "test_authority.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace moldura::https::test_support {
namespace {

void require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "test authority: %s failed\n", what);
    std::abort();
}

std::shared_ptr<EVP_PKEY> new_key()
{
    std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    require(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* certificate, X509V3_CTX& context, int nid, const std::string& value)
{
    // The context must already name the issuer and subject, so that "hash" and "keyid:always" can
    // be computed. X509_add_ext stores a copy, which is why the extension is freed here.
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    require(extension != nullptr, "extension");
    require(X509_add_ext(certificate, extension, -1) == 1, "adding an extension");
    X509_EXTENSION_free(extension);
}

// A certificate for `key`, named `common_name`, valid around now (or wholly in the past). Signed later.
std::shared_ptr<X509> new_certificate(EVP_PKEY* key, const std::string& common_name, bool expired)
{
    std::shared_ptr<X509> certificate(X509_new(), X509_free);
    require(certificate != nullptr, "X509_new");
    X509* c = certificate.get();
    require(X509_set_version(c, X509_VERSION_3) == 1, "version");

    unsigned char serial[16];
    require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7f; // positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    require(number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c)), "serial");
    BN_free(number);

    const long day = 24 * 60 * 60;
    // A normal certificate is valid from a day ago to two days ahead. An expired one runs from
    // three days ago to two days ago, entirely in the past.
    X509_gmtime_adj(X509_getm_notBefore(c), expired ? -3 * day : -day);
    X509_gmtime_adj(X509_getm_notAfter(c), expired ? -2 * day : 2 * day);
    require(X509_set_pubkey(c, key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(c);
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0)
            == 1,
        "subject");
    // Returned without an issuer name or signature; the caller sets the issuer and then signs.
    return certificate;
}

std::string to_pem(X509* certificate)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    require(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // The memory BIO's data has no terminating null, so the length is used. The string copies the
    // data before the BIO is freed.
    return { data, size_t(size) };
}

std::string to_pem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // The private key is written unencrypted, with no cipher and no passphrase.
    require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return { data, size_t(size) };
}

} // namespace

TestAuthority::TestAuthority(const std::string& common_name)
{
    key_ = new_key();
    root_ = new_certificate(key_.get(), common_name, false);
    X509* root = root_.get();
    // Setting the issuer to the root's own subject makes it self-issued.
    require(X509_set_issuer_name(root, X509_get_subject_name(root)) == 1, "issuer");

    X509V3_CTX context;
    X509V3_set_ctx(&context, root, root, nullptr, nullptr, 0);
    add_extension(root, context, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(root, context, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The subject key identifier must come before the authority key identifier. For the root,
    // "keyid:always" looks up the issuer's identifier, and the issuer is the root itself.
    add_extension(root, context, NID_subject_key_identifier, "hash");
    add_extension(root, context, NID_authority_key_identifier, "keyid:always");
    require(X509_sign(root, key_.get(), EVP_sha256()) > 0, "signing the root");
    root_pem_ = to_pem(root);
}

Identity TestAuthority::issue(const IssueOptions& options) const
{
    auto key = new_key();
    // Every server certificate gets the same common name; the hosts it serves go only into the
    // alternative names.
    auto certificate = new_certificate(key.get(), "moldura test server", options.expired);
    X509* c = certificate.get();
    require(X509_set_issuer_name(c, X509_get_subject_name(root_.get())) == 1, "issuer");

    std::string names;
    for (const auto& ip : options.ip_addresses)
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    for (const auto& dns : options.dns_names)
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;

    X509V3_CTX context;
    X509V3_set_ctx(&context, root_.get(), c, nullptr, nullptr, 0);
    add_extension(c, context, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, context, NID_key_usage, "critical,digitalSignature");
    add_extension(c, context, NID_ext_key_usage, "serverAuth");
    add_extension(c, context, NID_subject_key_identifier, "hash");
    add_extension(c, context, NID_authority_key_identifier, "keyid:always");
    // With both lists empty, no alternative-name extension is added at all.
    if (!names.empty())
        add_extension(c, context, NID_subject_alt_name, names);
    // Signed with the root's key, not the server's own. The returned identity pairs the server
    // certificate with the server's private key.
    require(X509_sign(c, key_.get(), EVP_sha256()) > 0, "signing a server certificate");
    return { to_pem(c), to_pem(key.get()) };
}

} // namespace moldura::https::test_support
