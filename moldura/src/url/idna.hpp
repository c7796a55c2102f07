#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moldura::url {

// The domain parser (domain to ASCII) for a UTF-8 domain: Unicode ToASCII of UTS 46 with CheckHyphens false,
// CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false, non-transitional processing and VerifyDnsLength
// false; then an empty result or one with a forbidden domain code point is refused.
std::optional<std::string> domain_to_ascii(std::string_view domain);
// The same, appended to output; false, with output as it was, when the domain is refused.
bool append_domain_to_ascii(std::string& output, std::string_view domain);

// The same, always through ICU, without the shortcut for ASCII domains (for the tests that hold the two
// equal).
std::optional<std::string> domain_to_ascii_through_icu(std::string_view domain);

bool is_forbidden_host_code_point(char c);
bool is_forbidden_domain_code_point(char c);

} // namespace moldura::url
