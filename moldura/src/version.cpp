/*
 * Parses, orders and prints semantic versions of the form major.minor.patch, with an optional
 * -pre-release and +build metadata. parse_version takes the build metadata after the first '+'
 * first, then the pre-release after the first '-' of what remains, and last the three
 * dot-separated numbers. Each part is checked by check_identifiers or parse_number.
 * SemanticVersion::parse puts the quoted input in front of any error. Ordering compares the three
 * numbers, then the pre-releases identifier by identifier, and never looks at the build metadata.
 */
#include <moldura/context.hpp>
#include <moldura/expected.hpp>

#include <algorithm>
#include <charconv>
#include <compare>
#include <tuple>

namespace moldura {

namespace {

bool is_identifier_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text)
{
    // True for an empty view, so a caller that needs at least one digit must check for emptiness
    // itself.
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric identifier: digits only, no leading zero unless it is "0".
std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what)
{
    // Empty text and any non-digit, a sign or a space included, are refused before any conversion.
    if (text.empty() || !all_digits(text))
        return std::unexpected(std::string(what) + " is not a number");
    // Checked here because from_chars would accept "007" as 7.
    if (text.size() > 1 && text.front() == '0')
        return std::unexpected(std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    // from_chars reports an out-of-range error past the largest uint64 value, as for
    // "18446744073709551616". The end check also refuses any partial read.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::unexpected(std::string(what) + " is too large");
    return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; in a pre-release a numeric one has no leading zero.
std::expected<void, std::string> check_identifiers(
    std::string_view text, std::string_view what, bool numeric_rule)
{
    for (;;) {
        // On the last identifier dot is npos, so substr takes the rest and the loop returns after
        // checking it. An empty text, a trailing dot as in "alpha." or two dots in a row all give
        // an empty identifier and fail.
        auto dot = text.find('.');
        auto identifier = text.substr(0, dot);
        if (identifier.empty())
            return std::unexpected(std::string(what) + " has an empty identifier");
        if (!std::ranges::all_of(identifier, is_identifier_char))
            return std::unexpected(std::string(what) + " has a character outside [0-9A-Za-z-]");
        if (numeric_rule && all_digits(identifier) && identifier.size() > 1 && identifier.front() == '0')
            return std::unexpected(std::string(what) + " has a numeric identifier with a leading zero");
        if (dot == std::string_view::npos)
            return {};
        text.remove_prefix(dot + 1);
    }
}

std::expected<SemanticVersion, std::string> parse_version(std::string_view text)
{
    SemanticVersion version;

    // Only the first '+' counts, so a second one falls inside the metadata and fails the character
    // check, as in "0.3.1+build+again".
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        // Set only after a '+' and checked to be non-empty, so an empty build_metadata means none
        // was given, which lets to_string reproduce the text.
        version.build_metadata = text.substr(plus + 1);
        if (auto checked = check_identifiers(version.build_metadata, "the build metadata", false); !checked)
            return failure_of(checked);
        text = text.substr(0, plus);
    }
    // Searched only in the text before '+', and only the first '-' counts. Hyphens inside the
    // pre-release stay in it: "1.0.0-x-y-z.--" keeps "x-y-z.--". A '-' in the core moves the rest
    // into the pre-release: "0.3.-1" leaves the core "0.3.", whose empty third number fails.
    auto minus = text.find('-');
    if (minus != std::string_view::npos) {
        version.pre_release = text.substr(minus + 1);
        if (auto checked = check_identifiers(version.pre_release, "the pre-release", true); !checked)
            return failure_of(checked);
        text = text.substr(0, minus);
    }

    // Pointers let one loop fill major, minor and patch in turn, each failure named by the
    // matching entry of names.
    std::uint64_t* parts[] = { &version.major, &version.minor, &version.patch };
    const std::string_view names[] = { "the major version", "the minor version", "the patch version" };
    for (std::size_t i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::unexpected(std::string("the core is not three numbers separated by dots"));
        auto number = parse_number(text.substr(0, dot), names[i]);
        if (!number)
            return failure_of(number);
        *parts[i] = *number;
        // After the third number the text becomes empty.
        text = dot == std::string_view::npos ? std::string_view {} : text.substr(dot + 1);
    }
    return version;
}

// Numeric identifiers compare as numbers of any length, alphanumeric ones in ASCII order, and a numeric one
// ranks below an alphanumeric one.
std::weak_ordering compare_identifiers(std::string_view a, std::string_view b)
{
    bool a_numeric = all_digits(a);
    bool b_numeric = all_digits(b);
    // Mixed kinds: the numeric identifier ranks lower, so "1" < "alpha".
    if (a_numeric != b_numeric)
        return a_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
    if (a_numeric) {
        // Leading zeros are stripped, and an all-zero run becomes empty because find_first_not_of
        // returns npos. The longer digit string is then the larger number, so "10" beats "9" on
        // sizes 2 and 1, with no limit on the number of digits.
        a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
        b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
        if (a.size() != b.size())
            return a.size() <=> b.size();
    }
    // Digit strings of equal length compare by characters, which matches numeric order.
    // Alphanumeric ones compare char by char.
    return a.compare(b) <=> 0;
}

// A version without a pre-release ranks above every pre-release of it; otherwise the identifiers decide in
// turn, and a longer list wins when one is the start of the other.
std::weak_ordering compare_pre_releases(std::string_view a, std::string_view b)
{
    // Empty means no pre-release. true <=> false makes an empty a rank greater, so 1.0.0 >
    // 1.0.0-alpha, and two empty lists are equivalent.
    if (a.empty() || b.empty())
        return a.empty() <=> b.empty();
    for (;;) {
        auto a_dot = a.find('.');
        auto b_dot = b.find('.');
        if (auto order = compare_identifiers(a.substr(0, a_dot), b.substr(0, b_dot)); order != 0)
            return order;
        // When one list runs out, the one with a dot left has more identifiers and wins. "alpha"
        // against "alpha.1" gives false <=> true, which is less.
        if (a_dot == std::string_view::npos || b_dot == std::string_view::npos)
            return (a_dot != std::string_view::npos) <=> (b_dot != std::string_view::npos);
        a.remove_prefix(a_dot + 1);
        b.remove_prefix(b_dot + 1);
    }
}

} // namespace

std::weak_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const
{
    // Build metadata takes no part, so 1.0.0+a and 1.0.0+b are equivalent.
    if (auto order = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        order != 0)
        return order;
    return compare_pre_releases(pre_release, other.pre_release);
}

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text)
{
    auto version = parse_version(text);
    // The inner message says which part failed; the prefix names the whole input.
    if (!version)
        return std::unexpected("\"" + std::string(text) + "\" is not a semantic version: " + version.error());
    return version;
}

std::string SemanticVersion::to_string() const
{
    auto text = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre_release.empty())
        text += '-' + pre_release;
    if (!build_metadata.empty())
        text += '+' + build_metadata;
    return text;
}

} // namespace moldura
