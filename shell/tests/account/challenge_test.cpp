#include "account/challenge.hpp"

#include <gtest/gtest.h>

namespace sorvi_desktop {
namespace {

TEST(S256Challenge, IsTheDigestOfTheVerifierInUrlSafeBase64)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        // RFC 7636, appendix B.
        { "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM" },
        // SHA-256 of the empty text, e3b0c442...b855, in the same alphabet.
        { "", "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU" },
    };
    for (const auto& [verifier, challenge] : cases) {
        SCOPED_TRACE(verifier);
        EXPECT_EQ(s256_challenge(verifier), challenge);
    }
}

} // namespace
} // namespace sorvi_desktop
