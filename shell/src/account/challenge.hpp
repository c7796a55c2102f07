#pragma once

#include <string>
#include <string_view>

namespace sorvi_desktop {

// The S256 challenge of a verifier: its ASCII bytes' SHA-256 digest as 43 characters of URL-safe base64
// without padding.
std::string s256_challenge(std::string_view verifier);

} // namespace sorvi_desktop
