// The roots are made into certificates only when a chain asks for their subject: these cases are the ones
// where looking them up that way could pick the wrong root, miss one, or take a text the client must refuse.

#include "test_authority.hpp"
#include "test_server.hpp"
#include "transfer.hpp"

#include <moldura/https.hpp>
#include <moldura/public_roots.hpp>

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace moldura::https {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

// Function-local statics are built once and kept for the whole run, so every test that uses one
// authority shares its key and root.
const TestAuthority& anchor()
{
    static const TestAuthority authority("Moldura Anchor Root");
    return authority;
}

const TestAuthority& bystander()
{
    static const TestAuthority authority("Moldura Bystander Root");
    return authority;
}

// Two roots of one name and different keys: only a lookup that offers both finds the one that signed.
const TestAuthority& first_twin()
{
    static const TestAuthority authority("Moldura Twin Root");
    return authority;
}

// This is a separate static from first_twin, so it is a second authority with the same name and,
// per the comment above, its own key.
const TestAuthority& second_twin()
{
    static const TestAuthority authority("Moldura Twin Root");
    return authority;
}

// Reads only the first certificate in the text. If none can be read, the holder is null, and
// callers check for that (as at 437).
std::unique_ptr<X509, decltype(&X509_free)> read_certificate(const std::string& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    return { PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free };
}

// The root as a TRUSTED CERTIFICATE block, whose trust settings accept or reject it for servers.
std::string with_server_trust(const std::string& root_pem, bool accepted)
{
    auto root = read_certificate(root_pem);
    ASN1_OBJECT* server_auth = OBJ_nid2obj(NID_server_auth);
    // Adds server authentication to the certificate's auxiliary trust or reject list.
    // PEM_write_bio_X509_AUX then writes that list with the certificate as a TRUSTED CERTIFICATE
    // block.
    bool set = accepted ? X509_add1_trust_object(root.get(), server_auth) == 1
                        : X509_add1_reject_object(root.get(), server_auth) == 1;
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!set || PEM_write_bio_X509_AUX(out.get(), root.get()) != 1) {
        ADD_FAILURE() << "could not write the trust settings";
        // ADD_FAILURE records the failure without stopping the test, and the empty text then goes
        // on as that case's roots.
        return {};
    }
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the returned
    // string before the BIO is freed.
    long size = BIO_get_mem_data(out.get(), &data);
    return { data, std::size_t(size) };
}

const std::string foreign_block
    = "-----BEGIN SOMETHING ELSE-----\nAAECAwQFBgcICQ==\n-----END SOMETHING ELSE-----\n";

Settings settings_with(std::string roots, Settings::SystemRoots system_roots = Settings::SystemRoots::No)
{
    Settings settings { std::string(program_user_agent), 5s, 10s, std::move(roots) };
    // System roots default to No, so only the given text is trusted unless a case asks for the
    // system's too.
    settings.system_roots = system_roots;
    return settings;
}

// One row of the table: the identity the server presents, the roots text the client trusts,
// whether the system's roots join it, and whether the request should get through.
struct AnchorCase {
    std::string name;
    Identity server;
    std::string client_roots;
    Settings::SystemRoots system_roots;
    bool succeeds;
};

TEST(HttpsTrustedRoots, FindsTheRootThatAnchorsTheChainAmongTheGivenOnes)
{
    const auto& a = anchor();
    const auto public_roots = std::string(public_web_roots());
    const auto twins = first_twin().root_pem() + second_twin().root_pem();
    const auto reversed_twins = second_twin().root_pem() + first_twin().root_pem();
    const Identity pinned = a.issue();
    using enum Settings::SystemRoots;
    // The twin rows pass only if the lookup by subject offers every root of that name. The
    // reversed and mixed orders make sure the signer is found whether it comes first or second.
    const AnchorCase cases[] = {
        { "the anchoring root in the middle of many", a.issue(),
            public_roots + bystander().root_pem() + a.root_pem() + public_roots, No, true },
        { "the anchoring root in the middle of many, beside the system's", a.issue(),
            bystander().root_pem() + a.root_pem() + public_roots, Yes, true },
        { "many roots, none of them the anchor", a.issue(), public_roots + bystander().root_pem(), No,
            false },
        { "the second of two roots of one name signed", second_twin().issue(), twins, No, true },
        { "the first of two roots of one name signed", first_twin().issue(), twins, No, true },
        { "the second of two roots of one name signed, the other way round", first_twin().issue(),
            reversed_twins, No, true },
        { "the second of two roots of one name signed, beside the system's", second_twin().issue(),
            public_roots + twins, Yes, true },
        { "a root of the signer's name but not its key", second_twin().issue(), first_twin().root_pem(), No,
            false },
        { "the root given twice", a.issue(), a.root_pem() + public_roots + a.root_pem(), No, true },
        { "a block that is no certificate before the root", a.issue(), foreign_block + a.root_pem(), No,
            true },
        { "the server's own certificate as the root", pinned, pinned.certificate_pem, No, true },
        { "another server's certificate of the same name as the root", a.issue(), pinned.certificate_pem, No,
            false },
        { "the root with trust settings that accept servers", a.issue(),
            with_server_trust(a.root_pem(), true), No, true },
        { "the root with trust settings that reject servers", a.issue(),
            with_server_trust(a.root_pem(), false) + public_roots, No, false },
    };
    // Each case gets a new server and client, so nothing a store found in one case carries into
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(c.server, [](const ReceivedRequest&) { return respond(200, {}, "anchored"); });
        auto client = Client::build(settings_with(c.client_roots, c.system_roots));
        ASSERT_TRUE(client.has_value()) << client.error();

        auto outcome = (*client)->send_blocking(get(server.url("/anchor")));

        // Success means exactly one request was read. Failure must come at the Send stage with no
        // request read, so the refusal happened in the handshake.
        if (c.succeeds) {
            ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
            EXPECT_EQ(outcome->body, "anchored");
            EXPECT_EQ(server.requests().size(), 1u);
        } else {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error().stage, TransportError::Stage::Send);
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

// A text of roots is taken or refused whole: one block that cannot be decoded refuses all of it, even with a
// good root beside it, so a damaged bundle is found when the client is built.
TEST(HttpsTrustedRoots, RefusesATextWithABlockItCannotDecode)
{
    const auto& root = anchor().root_pem();
    const std::string bad_base64 = "-----BEGIN CERTIFICATE-----\nMIIB!!!!@@@@\n-----END CERTIFICATE-----\n";
    const std::string no_certificate
        = "-----BEGIN CERTIFICATE-----\nAAAAAAAAAAAA\n-----END CERTIFICATE-----\n";
    const std::string bad_list = "-----BEGIN X509 CRL-----\nAAAAAAAAAAAA\n-----END X509 CRL-----\n";
    const std::string unended = "-----BEGIN CERTIFICATE-----\nAAAAAAAAAAAA\n";
    // The root with its signature's last byte gone: every length inside it is now wrong.
    std::string cut_der;
    {
        auto certificate = read_certificate(root);
        unsigned char* der = nullptr;
        // With a null output pointer, i2d_X509 allocates the DER buffer itself, and OPENSSL_free
        // releases it below.
        int size = i2d_X509(certificate.get(), &der);
        ASSERT_GT(size, 0);
        std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
        // Writing size - 1 bytes drops the final byte. The PEM armour is still well formed, so
        // only decoding the DER fails.
        ASSERT_GT(PEM_write_bio(out.get(), "CERTIFICATE", "", der, size - 1), 0);
        OPENSSL_free(der);
        char* data = nullptr;
        long length = BIO_get_mem_data(out.get(), &data);
        cut_der.assign(data, std::size_t(length));
    }
    struct Case {
        std::string name;
        std::string roots;
        Settings::SystemRoots system_roots;
    };
    using enum Settings::SystemRoots;
    // Each case holds an unusable block, whether before or after a good root. Even a revocation
    // list counts, so every block in the text is decoded, not only certificates.
    const Case cases[] = {
        { "a block that is no base64 before the root", bad_base64 + root, No },
        { "a certificate block that holds no certificate before the root", no_certificate + root, No },
        { "a certificate block that holds no certificate after the root", root + no_certificate, No },
        { "a certificate one byte short before the root", cut_der + root, No },
        { "a revocation list that cannot be decoded before the root", bad_list + root, No },
        { "a block with no end after the root", root + unended, No },
        { "a block that is no base64, beside the system's roots", bad_base64 + root, Yes },
        { "nothing but a block that is no certificate", foreign_block, No },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Client::build(settings_with(c.roots, c.system_roots));
        ASSERT_FALSE(client.has_value());
        // The same message is expected whichever block failed and whether the system's roots were
        // asked for.
        EXPECT_EQ(client.error(), "none of the trusted roots could be read");
    }
    // The same roots without the broken block are taken.
    EXPECT_TRUE(Client::build(settings_with(root)).has_value());
}

// Each connection's handshake asks the shared store for the roots; connections made at once, from many
// threads, must each find the same root.
TEST(HttpsTrustedRoots, AnchorsManyConnectionsAtOnceThroughOneClient)
{
    // Threads map by i % 3: i = 0, 3, 6 go to the twin server, 1, 4, 7 to the anchor server, and
    // 2, 5 to the stranger. That makes six trusted and two refused per round.
    constexpr int thread_count = 8;
    TestServer twin_server(
        second_twin().issue(), [](const ReceivedRequest&) { return respond(200, {}, "twin"); });
    TestServer anchor_server(
        anchor().issue(), [](const ReceivedRequest&) { return respond(200, {}, "anchor"); });
    TestServer stranger(bystander().issue(), [](const ReceivedRequest&) { return respond(200, {}, "no"); });
    // The unsigned twin comes first and the public bundle sits between the twins, so the signer is
    // neither the first root nor the first of its name.
    const auto roots = first_twin().root_pem() + std::string(public_web_roots()) + anchor().root_pem()
        + second_twin().root_pem();

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A new client each round, so that its first handshakes are the ones that find the roots.
        auto client = Client::build(settings_with(roots));
        ASSERT_TRUE(client.has_value()) << client.error();
        // The latch holds all eight threads until each has arrived, so their handshakes overlap.
        std::latch start(thread_count);
        std::atomic<int> trusted { 0 };
        std::atomic<int> refused { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < thread_count; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                const TestServer& server = i % 3 == 0 ? twin_server : i % 3 == 1 ? anchor_server : stranger;
                auto outcome = (*client)->send_blocking(get(server.url("/at-once")));
                // A stranger thread counts only when refused. The others count only when the body
                // is their own server's, so a reply from the wrong server is also caught.
                if (&server == &stranger)
                    refused += !outcome.has_value();
                else
                    trusted += outcome.has_value()
                        && outcome->body == (&server == &twin_server ? "twin" : "anchor");
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(trusted.load(), 6);
        EXPECT_EQ(refused.load(), 2);
    }
    // Over all three rounds the stranger never read a request, so every refusal came during the
    // handshake.
    EXPECT_TRUE(stranger.requests().empty());
}

// The store itself, checked from many threads with no client in between: each verification that finds the
// twins' subject not yet in the store makes OpenSSL call the lookup, so the threads race for its first use.
TEST(HttpsTrustedRoots, TheStoreFindsEveryCandidateFromManyThreadsAtOnce)
{
    constexpr int thread_count = 8;
    // Threads map by i: i = 3, 7 verify the stranger's leaf, 1, 5 the anchor's, and 0, 2, 4, 6 the
    // twin's. Eight answers per round must all be right.
    auto twin_leaf = read_certificate(second_twin().issue().certificate_pem);
    auto anchor_leaf = read_certificate(anchor().issue().certificate_pem);
    auto stranger_leaf = read_certificate(bystander().issue().certificate_pem);
    ASSERT_TRUE(twin_leaf && anchor_leaf && stranger_leaf);
    const auto roots = first_twin().root_pem() + std::string(public_web_roots()) + anchor().root_pem()
        + second_twin().root_pem();

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // A new store each round makes the race for the first lookup happen again, twenty times.
        auto store = TrustStore::build(settings_with(roots));
        ASSERT_TRUE(store.has_value()) << store.error();
        std::latch start(thread_count);
        std::atomic<int> right { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < thread_count; ++i) {
            threads.emplace_back([&, i] {
                X509* leaf = i % 4 == 3 ? stranger_leaf.get() : i % 2 ? anchor_leaf.get() : twin_leaf.get();
                std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(
                    X509_STORE_CTX_new(), X509_STORE_CTX_free);
                // The context is set up before the latch so that only verification runs at once. A
                // thread whose setup failed still arrives before returning, so the others are not
                // left waiting, and the count falls short.
                bool ready
                    = context && X509_STORE_CTX_init(context.get(), (*store)->get(), leaf, nullptr) == 1;
                start.arrive_and_wait();
                if (!ready)
                    return;
                bool verified = X509_verify_cert(context.get()) == 1;
                // Right means verified for the anchored leaves and refused for the stranger's.
                right += verified == (leaf != stranger_leaf.get());
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(right.load(), thread_count);
    }
}

} // namespace
} // namespace moldura::https
