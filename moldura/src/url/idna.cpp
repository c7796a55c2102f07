#include "idna.hpp"

#include "code_points.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unicode/uidna.h>

namespace moldura::url {

namespace {

constexpr std::array<bool, 256> forbidden_host_code_points = [] {
    std::array<bool, 256> table {};
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

constexpr std::array<bool, 256> forbidden_domain_code_points = [] {
    std::array<bool, 256> table = forbidden_host_code_points;
    for (int byte = 0; byte <= 0x1F; ++byte)
        table[static_cast<std::size_t>(byte)] = true;
    table['%'] = true;
    table[0x7F] = true;
    return table;
}();

// What the first look at a domain needs of each byte: its lower case, and whether it is forbidden or not
// ASCII.
struct DomainByte {
    // A Punycode label holds an "x" and a "-"; a domain without both has none.
    enum Flags : unsigned char { none = 0, forbidden = 1, not_ascii = 2, x = 4, hyphen = 8 };
    char lower = 0;
    unsigned char flags = none;
};

constexpr std::array<DomainByte, 256> domain_bytes = [] {
    std::array<DomainByte, 256> table {};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        table[byte].lower = ascii_lowercase(static_cast<char>(byte));
        table[byte].flags
            = static_cast<unsigned char>((forbidden_domain_code_points[byte] ? DomainByte::forbidden : 0)
                | (byte >= 0x80 ? DomainByte::not_ascii : 0)
                | (byte == 'x' || byte == 'X' ? DomainByte::x : 0) | (byte == '-' ? DomainByte::hyphen : 0));
    }
    return table;
}();

// A label of the lower-cased domain that starts "xn--".
bool has_punycode_label(std::string_view lower)
{
    for (auto at = lower.find("xn--"); at != std::string_view::npos; at = lower.find("xn--", at + 1)) {
        if (at == 0 || lower[at - 1] == '.')
            return true;
    }
    return false;
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UseSTD3ASCIIRules is off by leaving out UIDNA_USE_STD3_RULES; CheckHyphens and VerifyDnsLength are off by
// ignoring the errors they would raise, which ICU always reports (see ignored_errors).
const UIDNA* uts46()
{
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        if (U_FAILURE(status))
            return std::unique_ptr<UIDNA, IdnaCloser> {};
        return std::unique_ptr<UIDNA, IdnaCloser> { opened };
    }();
    return idna.get();
}

constexpr std::int32_t check_hyphens_errors
    = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::int32_t verify_dns_length_errors
    = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
constexpr std::int32_t ignored_errors = check_hyphens_errors | verify_dns_length_errors;

// ICU counts in 32-bit lengths, and the answer may be four times as long as the question.
constexpr std::size_t max_domain_size = (INT32_MAX - 16) / 4;

// Unicode ToASCII with the options of the Standard.
std::optional<std::string> unicode_to_ascii(std::string_view domain)
{
    const UIDNA* idna = uts46();
    if (!idna || domain.size() > max_domain_size)
        return std::nullopt;
    std::string ascii(domain.size() * 4 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
            ascii.data(), static_cast<int32_t>(ascii.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            ascii.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0)
            return std::nullopt;
        ascii.resize(static_cast<std::size_t>(length));
        return ascii;
    }
    return std::nullopt;
}

// ToASCII's answer is all ASCII when it succeeds; a label that ICU left unconverted under an error it was
// told to ignore is refused too.
std::optional<std::string> checked(std::optional<std::string> ascii)
{
    if (!ascii || ascii->empty())
        return std::nullopt;
    for (char c : *ascii) {
        if (!is_ascii(c) || is_forbidden_domain_code_point(c))
            return std::nullopt;
    }
    return ascii;
}

} // namespace

bool is_forbidden_host_code_point(char c)
{
    return forbidden_host_code_points[static_cast<unsigned char>(c)];
}

bool is_forbidden_domain_code_point(char c)
{
    return forbidden_domain_code_points[static_cast<unsigned char>(c)];
}

// UTS 46 maps an ASCII domain only by lower-casing it, and with the options above its checks can refuse
// nothing in it, except through a label that is already Punycode ("xn--"), which ICU has to decode and check.
// So such a domain is lower-cased and checked in one pass, and only the others go to ICU.
bool append_domain_to_ascii(std::string& output, std::string_view domain)
{
    std::size_t start = output.size();
    output.resize(start + domain.size());
    char* lower = output.data() + start;
    unsigned char flags = DomainByte::none;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const auto& byte = domain_bytes[static_cast<unsigned char>(domain[i])];
        flags |= byte.flags;
        lower[i] = byte.lower;
    }
    constexpr unsigned char x_and_hyphen = DomainByte::x | DomainByte::hyphen;
    if ((flags & DomainByte::not_ascii)
        || ((flags & x_and_hyphen) == x_and_hyphen
            && has_punycode_label(std::string_view(lower, domain.size())))) {
        output.resize(start);
        auto ascii = domain_to_ascii_through_icu(domain);
        if (!ascii)
            return false;
        output += *ascii;
        return true;
    }
    if ((flags & DomainByte::forbidden) || domain.empty()) {
        output.resize(start);
        return false;
    }
    return true;
}

std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    std::string ascii;
    if (!append_domain_to_ascii(ascii, domain))
        return std::nullopt;
    return ascii;
}

std::optional<std::string> domain_to_ascii_through_icu(std::string_view domain)
{
    return checked(unicode_to_ascii(domain));
}

} // namespace moldura::url
