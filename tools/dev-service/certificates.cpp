/*
 * Keeps a development certificate authority and a server certificate it signs in one folder,
 * making each only when needed. prepare_certificates creates and locks the folder, then loads the
 * authority's certificate and key or makes and writes a new pair. It reuses the server certificate
 * and key on disk if they still match, are signed by that authority, last past the next day and
 * name every requested address and host; otherwise it issues and writes new ones. All keys are
 * P-256 EC keys, each file is written to a .new file and renamed into place, and failures come
 * back as a message in std::expected.
 */
#include "certificates.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <system_error>

namespace dev_service {
namespace {

namespace fs = std::filesystem;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Failure = std::unexpected<std::string>;

// Validity is given to X509_gmtime_adj in seconds, so a server certificate lasts 365 * 86400
// seconds from now.
constexpr long DAY = 24 * 60 * 60;
constexpr long AUTHORITY_DAYS = 3650;
constexpr long SERVER_DAYS = 365;

// Certificate and key travel together; each is null until loaded or made and is checked before
// use.
struct Authority {
    Certificate certificate { nullptr, X509_free };
    Key key { nullptr, EVP_PKEY_free };
};

// Holds an exclusive lock on the folder so that two services started on the same folder at once do not both
// make an authority.
class FolderLock {
public:
    // Opens, or creates with mode 0600, the file .lock inside the folder, and flock without
    // LOCK_NB blocks until no other holder remains; if open fails no lock is taken and held()
    // reports false.
    explicit FolderLock(const fs::path& folder)
        : fd_(::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    // Closing the descriptor releases the flock, so the lock lasts exactly as long as this
    // object's scope in prepare_certificates.
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// Returns a null Key when generation fails; each caller checks for it.
Key new_key()
{
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
}

// Builds the extension from an OpenSSL config string such as "critical,CA:TRUE" and appends it at
// the end (-1); the built extension is freed whether or not adding worked, as X509_add_ext keeps
// its own copy.
bool add_extension(X509* certificate, X509V3_CTX& context, int nid, const std::string& value)
{
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension)
        return false;
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Subject, key, a random serial and a validity from a day ago; the issuer, the extensions and the signature
// come later.
Certificate new_certificate(EVP_PKEY* key, const std::string& common_name, long days)
{
    Certificate certificate(X509_new(), X509_free);
    if (!certificate)
        return certificate;
    X509* c = certificate.get();
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return Certificate(nullptr, X509_free);
    // Clearing the top bit of the first byte keeps the 128-bit serial positive when read as a
    // signed DER integer.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    // notBefore goes back by DAY, so a clock up to a day behind still sees the certificate as
    // valid; notAfter is days ahead of now.
    bool ok = X509_set_version(c, X509_VERSION_3) == 1 && number
        && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(c)) != nullptr
        && X509_gmtime_adj(X509_getm_notBefore(c), -DAY) && X509_gmtime_adj(X509_getm_notAfter(c), days * DAY)
        && X509_set_pubkey(c, key) == 1
        && X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_UTF8,
               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0)
            == 1;
    if (!ok)
        return Certificate(nullptr, X509_free);
    return certificate;
}

// The authority is self-signed: its issuer name is its own subject and it signs with its own key,
// and pathlen:0 lets it sign end certificates but no further authorities.
std::expected<Authority, std::string> make_authority()
{
    Authority authority;
    authority.key = new_key();
    if (!authority.key)
        return Failure("cannot make a key");
    authority.certificate
        = new_certificate(authority.key.get(), "Sorvi desktop development CA", AUTHORITY_DAYS);
    X509* c = authority.certificate.get();
    if (!c || X509_set_issuer_name(c, X509_get_subject_name(c)) != 1)
        return Failure("cannot make the authority's certificate");
    X509V3_CTX context;
    // The certificate is both issuer and subject in the context, so the authority key identifier
    // names its own key.
    X509V3_set_ctx(&context, c, c, nullptr, nullptr, 0);
    bool ok = add_extension(c, context, NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
        && add_extension(c, context, NID_key_usage, "critical,keyCertSign,cRLSign")
        && add_extension(c, context, NID_subject_key_identifier, "hash")
        && add_extension(c, context, NID_authority_key_identifier, "keyid:always")
        && X509_sign(c, authority.key.get(), EVP_sha256()) > 0;
    if (!ok)
        return Failure("cannot sign the authority's certificate");
    return authority;
}

// IP entries come first, then DNS, joined by commas: two addresses a and b and one name c give
// "IP:a,IP:b,DNS:c".
std::string subject_alternative_names(const ServerNames& names)
{
    std::string text;
    for (const auto& ip : names.ip_addresses)
        text += (text.empty() ? "IP:" : ",IP:") + ip;
    for (const auto& dns : names.dns_names)
        text += (text.empty() ? "DNS:" : ",DNS:") + dns;
    return text;
}

std::expected<std::pair<Certificate, Key>, std::string> issue_server_certificate(
    const Authority& authority, const ServerNames& names)
{
    Key key = new_key();
    if (!key)
        return Failure("cannot make a key");
    Certificate certificate = new_certificate(key.get(), "Sorvi desktop development service", SERVER_DAYS);
    X509* c = certificate.get();
    if (!c || X509_set_issuer_name(c, X509_get_subject_name(authority.certificate.get())) != 1)
        return Failure("cannot make the server certificate");
    X509V3_CTX context;
    // Here the authority is the issuer, so the authority key identifier names the authority's key
    // while the subject key identifier hashes the new server key.
    X509V3_set_ctx(&context, authority.certificate.get(), c, nullptr, nullptr, 0);
    bool ok = add_extension(c, context, NID_basic_constraints, "critical,CA:FALSE")
        && add_extension(c, context, NID_key_usage, "critical,digitalSignature")
        && add_extension(c, context, NID_ext_key_usage, "serverAuth")
        && add_extension(c, context, NID_subject_key_identifier, "hash")
        && add_extension(c, context, NID_authority_key_identifier, "keyid:always")
        && add_extension(c, context, NID_subject_alt_name, subject_alternative_names(names))
        && X509_sign(c, authority.key.get(), EVP_sha256()) > 0;
    if (!ok)
        return Failure("cannot sign the server certificate");
    // Returns the signed certificate with its matching private key; prepare_certificates writes
    // both.
    return std::pair { std::move(certificate), std::move(key) };
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// BIO_get_mem_data gives a pointer into the memory BIO and its length, so the bytes are copied
// into the string before the BIO is freed.
std::string pem_of(Bio& bio)
{
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(size));
}

// An empty string signals failure, and write_file refuses empty text.
std::string pem(X509* certificate)
{
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return {};
    return pem_of(bio);
}

std::string pem(EVP_PKEY* key)
{
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    // The private key is written with no cipher or passphrase; its files are created with mode
    // 0600.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return pem_of(bio);
}

// Beside the target, then renamed over it, so that a reader sees the old file or the whole new one.
std::expected<void, std::string> write_file(const fs::path& path, const std::string& text, mode_t mode)
{
    // Empty text is what the pem functions return on failure, so it is refused before any file is
    // touched.
    if (text.empty())
        return Failure("cannot write " + path.string());
    auto temporary = path;
    temporary += ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return Failure("cannot write " + temporary.string());
    // fchmod sets the mode even when the .new file already existed, since open applies the mode
    // only on creation; a short write counts as failure.
    bool written = ::fchmod(fd, mode) == 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    // close runs even after a failed write so the descriptor is always released, and its result
    // counts, since a write error may show only there.
    written = ::close(fd) == 0 && written;
    std::error_code error;
    if (written)
        fs::rename(temporary, path, error);
    // On any failure the temporary file is removed and the target is left as it was.
    if (!written || error) {
        fs::remove(temporary, error);
        return Failure("cannot write " + path.string());
    }
    return {};
}

Bio read_bio(const fs::path& path)
{
    return Bio(BIO_new_file(path.c_str(), "r"), BIO_free);
}

Certificate read_certificate(const fs::path& path)
{
    auto bio = read_bio(path);
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
}

Key read_key(const fs::path& path)
{
    auto bio = read_bio(path);
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
}

std::expected<Authority, std::string> load_or_make_authority(
    const fs::path& certificate_path, const fs::path& key_path)
{
    // Certificate and key must both exist or both be absent; one without the other is an error and
    // is never overwritten.
    bool have_certificate = fs::exists(certificate_path);
    bool have_key = fs::exists(key_path);
    if (have_certificate != have_key)
        return Failure("only one of " + certificate_path.string() + " and " + key_path.string()
            + " exists; remove the folder to start afresh");
    if (have_certificate) {
        Authority authority { read_certificate(certificate_path), read_key(key_path) };
        // A stored pair that cannot be parsed, or whose key does not match the certificate, is an
        // error rather than being replaced.
        if (!authority.certificate || !authority.key
            || X509_check_private_key(authority.certificate.get(), authority.key.get()) != 1)
            return Failure(certificate_path.parent_path().string()
                + " holds an authority that cannot be read; remove the folder to start afresh");
        return authority;
    }
    auto authority = make_authority();
    if (!authority)
        return authority;
    // The key file gets mode 0600 and the certificate 0644, so only the certificate is readable by
    // others.
    if (auto written = write_file(key_path, pem(authority->key.get()), 0600); !written)
        return Failure(written.error());
    if (auto written = write_file(certificate_path, pem(authority->certificate.get()), 0644); !written)
        return Failure(written.error());
    return authority;
}

// Every requested address and host must be named in the certificate, and wildcard names do not
// match a host; an empty request list matches any certificate.
bool names_everything(X509* certificate, const ServerNames& names)
{
    for (const auto& ip : names.ip_addresses)
        if (X509_check_ip_asc(certificate, ip.c_str(), 0) != 1)
            return false;
    for (const auto& dns : names.dns_names)
        if (X509_check_host(certificate, dns.c_str(), dns.size(), X509_CHECK_FLAG_NO_WILDCARDS, nullptr) != 1)
            return false;
    return true;
}

// The server pair is reused only if it parses, its key matches, the current authority's signature
// verifies, it is valid past this time tomorrow and it names everything requested; a new authority
// therefore always leads to a new server certificate.
bool still_usable(const fs::path& certificate_path, const fs::path& key_path, const Authority& authority,
    const ServerNames& names)
{
    auto certificate = read_certificate(certificate_path);
    auto key = read_key(key_path);
    if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1)
        return false;
    EVP_PKEY* authority_key = X509_get0_pubkey(authority.certificate.get());
    if (!authority_key || X509_verify(certificate.get(), authority_key) != 1)
        return false;
    // Expiry is checked a day ahead, so a certificate ending within the next 24 hours is replaced
    // now.
    time_t tomorrow = time(nullptr) + DAY;
    if (X509_cmp_time(X509_get0_notAfter(certificate.get()), &tomorrow) <= 0)
        return false;
    return names_everything(certificate.get(), names);
}

} // namespace

// The order is folder, lock, authority, then server files, and the lock is held through every
// write, so a second service on the same folder waits and then finds the files the first one made.
std::expected<CertificateFiles, std::string> prepare_certificates(
    const fs::path& folder, const ServerNames& names)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder))
        return Failure("cannot create the folder " + folder.string());
    FolderLock lock(folder);
    if (!lock.held())
        return Failure("cannot lock the folder " + folder.string());

    // ca.pem, server.pem and server-key.pem are returned to the caller, while ca-key.pem stays in
    // the folder.
    CertificateFiles files { folder / "ca.pem", folder / "server.pem", folder / "server-key.pem" };
    auto authority = load_or_make_authority(files.authority, folder / "ca-key.pem");
    if (!authority)
        return Failure(authority.error());
    if (still_usable(files.certificate, files.private_key, *authority, names))
        return files;

    auto issued = issue_server_certificate(*authority, names);
    if (!issued)
        return Failure(issued.error());
    // As with the authority, the key is written before the certificate.
    if (auto written = write_file(files.private_key, pem(issued->second.get()), 0600); !written)
        return Failure(written.error());
    if (auto written = write_file(files.certificate, pem(issued->first.get()), 0644); !written)
        return Failure(written.error());
    return files;
}

} // namespace dev_service
