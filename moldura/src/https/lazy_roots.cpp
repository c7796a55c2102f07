#include "lazy_roots.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>

namespace moldura::https {
namespace {

struct Element {
    const unsigned char* begin; // the whole element, tag and length included
    const unsigned char* content;
    const unsigned char* end;
    int tag;
    int type_class;
    bool constructed;
};

// The element at `at`, which moves past it. Nothing for a malformed one, or one of indefinite length, which
// no root in DER has.
std::optional<Element> next_element(const unsigned char*& at, const unsigned char* end)
{
    if (at >= end)
        return std::nullopt;
    const unsigned char* content = at;
    long length = 0;
    int tag = 0;
    int type_class = 0;
    int info = ASN1_get_object(&content, &length, &tag, &type_class, end - at);
    if ((info & 0x80) || info == (V_ASN1_CONSTRUCTED | 1))
        return std::nullopt;
    Element element { at, content, content + length, tag, type_class, (info & V_ASN1_CONSTRUCTED) != 0 };
    at = element.end;
    return element;
}

bool is_universal(const std::optional<Element>& element, int tag)
{
    return element && element->type_class == V_ASN1_UNIVERSAL && element->tag == tag;
}

// Whether OpenSSL's own decoder takes the element whole; none of these pieces holds a key, so they are cheap.
template <typename T>
bool decodes(const unsigned char* begin, const unsigned char* end,
    T* (*decode)(T**, const unsigned char**, long), void (*release)(T*))
{
    const unsigned char* at = begin;
    T* decoded = decode(nullptr, &at, long(end - begin));
    bool whole = decoded && at == end;
    release(decoded);
    return whole;
}

// The same for a whole element: OpenSSL's decoder checks its tag as well.
template <typename T>
bool decodes(const std::optional<Element>& element, T* (*decode)(T**, const unsigned char**, long),
    void (*release)(T*))
{
    return element && decodes(element->begin, element->end, decode, release);
}

void release_extensions(X509_EXTENSIONS* extensions)
{
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}

// The unique identifiers are bit strings under tags of their own, which the bit string decoder does not take:
// the first byte counts the unused bits of the last, and there is always that byte.
bool holds_bit_string(const Element& element)
{
    return element.content < element.end && *element.content <= 7;
}

// The subject of a certificate in DER, read without building the certificate: building it also decodes its
// public key, which is where nearly all the time goes. Every other part d2i_X509 would refuse is checked here
// as well (the key's own bytes aside, which d2i_X509 does not insist on either), so that a text of roots is
// refused exactly when reading it whole would have been.
std::optional<std::uint32_t> subject_hash(const unsigned char* der, std::size_t size, bool with_trust)
{
    const unsigned char* at = der;
    const unsigned char* end = der + size;
    auto certificate = next_element(at, end);
    if (!is_universal(certificate, V_ASN1_SEQUENCE) || !certificate->constructed)
        return std::nullopt;
    // After a trusted certificate come its trust settings, which d2i_X509_AUX reads; d2i_X509 ignores
    // anything after a plain one.
    if (with_trust && at < end) {
        std::unique_ptr<X509_CERT_AUX, decltype(&X509_CERT_AUX_free)> trust(
            d2i_X509_CERT_AUX(nullptr, &at, long(end - at)), X509_CERT_AUX_free);
        if (!trust)
            return std::nullopt;
    }

    at = certificate->content;
    auto tbs = next_element(at, certificate->end);
    if (!is_universal(tbs, V_ASN1_SEQUENCE) || !tbs->constructed)
        return std::nullopt;
    auto algorithm = next_element(at, certificate->end);
    auto signature = next_element(at, certificate->end);
    if (!decodes(algorithm, d2i_X509_ALGOR, X509_ALGOR_free)
        || !decodes(signature, d2i_ASN1_BIT_STRING, ASN1_BIT_STRING_free) || at != certificate->end)
        return std::nullopt;

    at = tbs->content;
    auto field = next_element(at, tbs->end);
    if (field && field->type_class == V_ASN1_CONTEXT_SPECIFIC && field->tag == 0) {
        if (!field->constructed || !decodes(field->content, field->end, d2i_ASN1_INTEGER, ASN1_INTEGER_free))
            return std::nullopt;
        field = next_element(at, tbs->end);
    }
    if (!decodes(field, d2i_ASN1_INTEGER, ASN1_INTEGER_free))
        return std::nullopt;
    auto signed_with = next_element(at, tbs->end);
    if (!decodes(signed_with, d2i_X509_ALGOR, X509_ALGOR_free))
        return std::nullopt;
    auto issuer = next_element(at, tbs->end);
    if (!decodes(issuer, d2i_X509_NAME, X509_NAME_free))
        return std::nullopt;
    auto validity = next_element(at, tbs->end);
    if (!decodes(validity, d2i_X509_VAL, X509_VAL_free))
        return std::nullopt;
    auto subject_element = next_element(at, tbs->end);
    if (!is_universal(subject_element, V_ASN1_SEQUENCE))
        return std::nullopt;
    auto key = next_element(at, tbs->end);
    if (!is_universal(key, V_ASN1_SEQUENCE))
        return std::nullopt;
    const unsigned char* in_key = key->content;
    auto key_algorithm = next_element(in_key, key->end);
    if (!decodes(key_algorithm, d2i_X509_ALGOR, X509_ALGOR_free)
        || !decodes(next_element(in_key, key->end), d2i_ASN1_BIT_STRING, ASN1_BIT_STRING_free)
        || in_key != key->end)
        return std::nullopt;
    // Then the unique identifiers and the extensions, each optional, in that order.
    for (int last = 0; at < tbs->end;) {
        auto optional = next_element(at, tbs->end);
        if (!optional || optional->type_class != V_ASN1_CONTEXT_SPECIFIC || optional->tag <= last
            || optional->tag > 3)
            return std::nullopt;
        last = optional->tag;
        if (last == 3) {
            if (!optional->constructed
                || !decodes(optional->content, optional->end, d2i_X509_EXTENSIONS, release_extensions))
                return std::nullopt;
        } else if (optional->constructed || !holds_bit_string(*optional)) {
            return std::nullopt;
        }
    }

    const unsigned char* in_subject = subject_element->begin;
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> subject(
        d2i_X509_NAME(nullptr, &in_subject, long(subject_element->end - subject_element->begin)),
        X509_NAME_free);
    if (!subject || in_subject != subject_element->end)
        return std::nullopt;
    int hashed = 0;
    unsigned long hash = X509_NAME_hash_ex(subject.get(), nullptr, nullptr, &hashed);
    if (!hashed)
        return std::nullopt;
    return std::uint32_t(hash);
}

// Whether a block that holds no certificate is read as PEM_X509_INFO_read_bio reads it: a revocation list
// or a key it fails to decode fails the whole text, as before.
bool reads_as_before(std::string_view block)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> text(
        BIO_new_mem_buf(block.data(), int(block.size())), BIO_free);
    if (!text)
        return false;
    // An empty pass phrase, so that an encrypted block never asks for one on the terminal.
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(text.get(), nullptr, nullptr, const_cast<char*>(""));
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return infos != nullptr;
}

struct PemBlock {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;

    ~PemBlock()
    {
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
};

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// All of a subject's certificates go into the store under one hold of its lock, as X509_STORE_add_cert
// would add them one by one: a chain built on another thread meanwhile finds the subject either with every
// candidate or not at all, never with the first alone (it would take that for all there is, and fail). The
// certificate handed back is the store's, which keeps it for its own life.
X509* add_at_once(X509_STORE* store, const std::vector<std::unique_ptr<X509, X509Free>>& candidates)
{
    if (!X509_STORE_lock(store))
        return nullptr;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    X509* offered = nullptr;
    for (const auto& candidate : candidates) {
        X509_OBJECT* object = X509_OBJECT_new();
        if (!object || !X509_OBJECT_set1_X509(object, candidate.get())) {
            X509_OBJECT_free(object);
            continue;
        }
        if (X509_OBJECT* present = X509_OBJECT_retrieve_match(objects, object)) {
            X509_OBJECT_free(object); // the same root, given twice or added by another thread first
            if (!offered)
                offered = X509_OBJECT_get0_X509(present);
        } else if (sk_X509_OBJECT_push(objects, object) > 0) {
            if (!offered)
                offered = candidate.get();
        } else {
            X509_OBJECT_free(object);
        }
    }
    X509_STORE_unlock(store);
    return offered;
}

} // namespace

std::size_t LazyRoots::add_pem(std::string_view text)
{
    const std::size_t kept = der_.size();
    std::vector<Root> found;
    if (!read_pem(text, found)) {
        der_.resize(kept);
        return 0;
    }
    roots_.insert(roots_.end(), found.begin(), found.end());
    return found.size();
}

// Appends the DER of every certificate to der_; false, leaving the rest to the caller, when a block fails.
bool LazyRoots::read_pem(std::string_view text, std::vector<Root>& found)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())), BIO_free);
    if (!bio)
        return false;
    for (;;) {
        std::size_t start = text.size() - BIO_ctrl_pending(bio.get());
        PemBlock block;
        if (!PEM_read_bio(bio.get(), &block.name, &block.header, &block.data, &block.size)) {
            // The end of the text, or a block that is no PEM at all, which fails the whole text.
            bool ended = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
            ERR_clear_error();
            if (ended)
                break;
            return false;
        }
        const bool with_trust = std::strcmp(block.name, PEM_STRING_X509_TRUSTED) == 0;
        if (!with_trust && std::strcmp(block.name, PEM_STRING_X509) != 0
            && std::strcmp(block.name, PEM_STRING_X509_OLD) != 0) {
            std::size_t end = text.size() - BIO_ctrl_pending(bio.get());
            if (!reads_as_before(text.substr(start, end - start)))
                return false;
            continue;
        }
        // An encrypted certificate is not a root anyone hands over; it is refused instead of asking for a
        // pass phrase.
        EVP_CIPHER_INFO cipher;
        if (!PEM_get_EVP_CIPHER_INFO(block.header, &cipher) || cipher.cipher)
            return false;
        auto hash = subject_hash(block.data, std::size_t(block.size), with_trust);
        if (!hash)
            return false;
        found.push_back({ *hash, std::uint32_t(der_.size()), std::uint32_t(block.size), with_trust });
        der_.append(reinterpret_cast<const char*>(block.data), std::size_t(block.size));
    }
    return true;
}

std::size_t LazyRoots::add_file(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return 0;
    std::string text { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    return file.bad() ? 0 : add_pem(text);
}

bool LazyRoots::attach(std::unique_ptr<LazyRoots> roots, X509_STORE* store)
{
    // One method for the program's life, as OpenSSL's own are: every store made with it refers to it.
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("moldura lazy roots");
        if (made
            && (!X509_LOOKUP_meth_set_get_by_subject(made, &LazyRoots::get_by_subject)
                || !X509_LOOKUP_meth_set_free(made, [](X509_LOOKUP* lookup) {
                       delete static_cast<LazyRoots*>(X509_LOOKUP_get_method_data(lookup));
                   }))) {
            X509_LOOKUP_meth_free(made);
            made = nullptr;
        }
        return made;
    }();
    if (!method)
        return false;
    // Same-subject candidates stay in the order they were given.
    std::ranges::stable_sort(roots->roots_, {}, &Root::subject_hash);
    roots->der_.shrink_to_fit();
    roots->roots_.shrink_to_fit();
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
    if (!lookup || X509_LOOKUP_set_method_data(lookup, roots.get()) != 1)
        return false;
    roots.release(); // the store frees them, through the method's free callback
    return true;
}

// Called by OpenSSL, from any thread, when a chain needs a subject the store does not hold yet: both to find
// an issuer and, with partial chains allowed, to see whether a certificate of the chain is itself a root. The
// roots are never changed once attached, so reading them needs no lock.
int LazyRoots::get_by_subject(
    X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret)
{
    const auto* self = static_cast<const LazyRoots*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (!self || !store || type != X509_LU_X509 || !name || !ret)
        return 0;
    try {
        X509* offered = self->offer(store, name);
        // Like OpenSSL's folder lookup, the object handed back borrows the store's reference; the caller
        // takes one of its own.
        if (!offered || !X509_OBJECT_set1_X509(ret, offered))
            return 0;
        X509_free(offered);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Every root of that subject, made into a certificate and added to the store (OpenSSL looks through all of
// them for the one that issued the chain, as it does with a folder's); the store's copy of the first.
X509* LazyRoots::offer(X509_STORE* store, const X509_NAME* name) const
{
    int hashed = 0;
    auto hash = std::uint32_t(X509_NAME_hash_ex(name, nullptr, nullptr, &hashed));
    if (!hashed)
        return nullptr;
    std::vector<std::unique_ptr<X509, X509Free>> candidates;
    ERR_set_mark();
    for (const Root& root : std::ranges::equal_range(roots_, hash, {}, &Root::subject_hash)) {
        const auto* at = reinterpret_cast<const unsigned char*>(der_.data()) + root.offset;
        std::unique_ptr<X509, X509Free> certificate(root.with_trust
                ? d2i_X509_AUX(nullptr, &at, long(root.size))
                : d2i_X509(nullptr, &at, long(root.size)));
        // The same hash may still be another name.
        if (certificate && X509_NAME_cmp(X509_get_subject_name(certificate.get()), name) == 0)
            candidates.push_back(std::move(certificate));
    }
    ERR_pop_to_mark();
    return candidates.empty() ? nullptr : add_at_once(store, candidates);
}

} // namespace moldura::https
