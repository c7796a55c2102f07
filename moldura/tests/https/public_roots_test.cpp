/*
 * Checks that the compiled-in public root bundle matches the PEM file named at build time byte for
 * byte, is followed by a terminating zero, and holds well over fifty certificates. It also checks
 * that OpenSSL parses one certificate for each BEGIN CERTIFICATE marker.
 */
#include <moldura/public_roots.hpp>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace moldura::https {
namespace {

// Counts occurrences that do not overlap, because each search resumes past the whole match: for
// "aa" in "aaa" the first find is at 0, the next search starts at 2 and finds nothing, so the
// count is 1.
std::size_t count_of(std::string_view text, std::string_view what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != text.npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

TEST(PublicWebRoots, AreTheBuildMachinesBundleByteForByte)
{
    std::ifstream file(MOLDURA_PUBLIC_ROOTS_BUNDLE, std::ios::binary);
    ASSERT_TRUE(file) << MOLDURA_PUBLIC_ROOTS_BUNDLE;
    std::string bundle { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };

    // The sizes are compared first so that a length mismatch is reported as two numbers rather
    // than as one failed comparison of two long texts.
    EXPECT_EQ(public_web_roots().size(), bundle.size());
    EXPECT_TRUE(public_web_roots() == bundle);
    // The view ends before a terminating zero, so its data can also be read as a C string.
    EXPECT_EQ(public_web_roots().data()[public_web_roots().size()], '\0');
}

TEST(PublicWebRoots, AreManyCertificatesThatAllParse)
{
    auto roots = public_web_roots();
    auto declared = count_of(roots, "-----BEGIN CERTIFICATE-----");
    // The floor of fifty only shows that a real bundle is there, not one or a few roots.
    EXPECT_GT(declared, 50u);

    // The memory BIO reads the view's bytes in place and read-only; its length parameter is an
    // int, hence the cast.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(roots.data(), int(roots.size())), BIO_free);
    std::size_t parsed = 0;
    // The loop ends at the buffer's end or at the first certificate block that fails to parse. If
    // parsed equals declared, every marked block parsed in turn.
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        ++parsed;
        X509_free(certificate);
    }
    EXPECT_EQ(parsed, declared);
}

} // namespace
} // namespace moldura::https
