#pragma once

// Roots kept as their DER bytes, indexed by subject, and made into certificates only when a chain asks for
// that subject. Parsing every root up front costs tens of milliseconds and most of a megabyte per store, and
// a handshake needs only the one or two roots that anchor its chain.

#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace moldura::https {

class LazyRoots {
public:
    // Takes the certificates of a PEM text as OpenSSL's own reading of it would, all or nothing: when one
    // block cannot be decoded, none of the text is kept. Says how many certificates were taken.
    std::size_t add_pem(std::string_view text);
    // The same for a file; a file that cannot be read gives nothing.
    std::size_t add_file(const char* path);

    bool empty() const { return roots_.empty(); }

    // Hooks the roots into the store, ahead of any lookup added after it; the store owns them from then on
    // and frees them with itself. Fails (and frees them) only for want of memory.
    static bool attach(std::unique_ptr<LazyRoots> roots, X509_STORE* store);

private:
    struct Root {
        std::uint32_t subject_hash; // X509_NAME_hash_ex, which X509_NAME_cmp agrees with
        std::uint32_t offset; // into der_
        std::uint32_t size;
        bool with_trust; // a TRUSTED CERTIFICATE block: the DER carries OpenSSL's trust settings after it
    };

    bool read_pem(std::string_view text, std::vector<Root>& found);
    static int get_by_subject(
        X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret);
    X509* offer(X509_STORE* store, const X509_NAME* name) const;

    std::string der_;
    std::vector<Root> roots_; // sorted by subject_hash once attached
};

} // namespace moldura::https
