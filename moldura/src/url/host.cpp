/*
 * Parses a host and appends its serialisation. append_host sends bracketed text to the IPv6 parser
 * and opaque hosts to percent-encoding. Everything else goes through domain to ASCII, and a result
 * whose last label is a number is re-parsed as IPv4 and rewritten in dotted decimal. Ipv6Parser
 * walks a pointer over its input while tracking the next piece and where "::" stood; afterwards it
 * shifts the pieces read after "::" to the end. Every failure leaves output as it was.
 */
#include "host.hpp"

#include "code_points.hpp"
#include "idna.hpp"
#include "percent_encoding.hpp"

#include <moldura/utf8.hpp>

#include <algorithm>
#include <charconv>

namespace moldura::url {

namespace {

// Any number from 2^32 up is refused wherever it stands, so counting need not go further.
constexpr std::uint64_t out_of_range = std::uint64_t { 1 } << 32;

// Returns -1 for a byte that is no digit of the radix, for example '8' in radix 8.
int digit_value(char c, int radix)
{
    if (radix == 16)
        return is_ascii_hex_digit(c) ? hex_value(c) : -1;
    if (!is_ascii_digit(c) || c - '0' >= radix)
        return -1;
    return c - '0';
}

// The IPv4 number parser: decimal, octal after a "0", hexadecimal after "0x" or "0X"; a bare prefix is zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    // "0x" is tested before the lone "0", so "0x1F" is hexadecimal. A single "0" stays decimal
    // because octal needs two bytes. A bare "0x" leaves nothing to read and yields zero.
    if (input.starts_with("0x") || input.starts_with("0X")) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input.front() == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = digit_value(c, radix);
        if (digit < 0)
            return std::nullopt;
        // Once the value reaches 2^32 it stays clamped there, and value * 16 stays far below 2^64,
        // so a long run of digits cannot wrap around to a small valid number.
        value = std::min(
            value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit), out_of_range);
    }
    return value;
}

struct Ipv4Parts {
    std::array<std::string_view, 4> items;
    std::size_t count = 0;
};

// Strictly split on ".", less one empty last part; more than four parts is no IPv4 address.
std::optional<Ipv4Parts> split_ipv4_parts(std::string_view input)
{
    // "1.2.3.4." loses its last dot. In "1.2.." only one dot goes, so the empty part that remains
    // fails in parse_ipv4_number.
    if (input.size() > 1 && input.ends_with('.'))
        input.remove_suffix(1);
    Ipv4Parts parts;
    for (std::size_t start = 0;;) {
        // Tested before each part is stored, so a fifth part fails.
        if (parts.count == parts.items.size())
            return std::nullopt;
        auto dot = input.find('.', start);
        // When no dot is found, the count is huge and substr takes the rest.
        parts.items[parts.count++] = input.substr(start, dot - start);
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// The index of the longest run of zero pieces, or none. Because longest_size starts at 1, a lone
// zero piece is never compressed, and because only a longer run replaces it, a tie keeps the
// earlier run. For 1:0:0:2:0:0:0:3 the result is 4.
std::optional<std::size_t> compressed_piece_index(const Ipv6Address& address)
{
    std::optional<std::size_t> longest_index;
    std::size_t longest_size = 1;
    std::optional<std::size_t> found_index;
    std::size_t found_size = 0;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (address[i] != 0) {
            if (found_size > longest_size) {
                longest_index = found_index;
                longest_size = found_size;
            }
            found_index.reset();
            found_size = 0;
            continue;
        }
        if (!found_index)
            found_index = i;
        ++found_size;
    }
    // A run that reaches the last piece is only compared here.
    if (found_size > longest_size)
        return found_index;
    return longest_index;
}

void append_hex(std::string& output, std::uint16_t piece)
{
    char digits[4];
    // Lower-case hexadecimal with no leading zeros, at most four digits for 16 bits.
    auto end = std::to_chars(digits, digits + sizeof digits, piece, 16).ptr;
    output.append(digits, end);
}

class Ipv6Parser {
public:
    explicit Ipv6Parser(std::string_view input)
        : input_(input)
    {
    }

    std::optional<Ipv6Address> run();

private:
    // Casting to unsigned char keeps bytes from 0x80 up from being negative or equal to eof.
    int c() const { return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : eof; }
    bool remaining_starts_with(char c) const
    {
        return pointer_ + 1 < input_.size() && input_[pointer_ + 1] == c;
    }

    bool read_pieces();
    bool read_ipv4_pieces();
    void move_compressed_pieces();

    std::string_view input_;
    std::size_t pointer_ = 0;
    // Zero-initialised, so pieces never written, and the gap left by "::", read as zero.
    Ipv6Address address_ {};
    std::size_t piece_index_ = 0;
    std::optional<std::size_t> compress_;
};

std::optional<Ipv6Address> Ipv6Parser::run()
{
    if (c() == ':') {
        if (!remaining_starts_with(':'))
            return std::nullopt;
        pointer_ += 2;
        // A leading "::" sets both the piece index and the compression point to 1.
        compress_ = ++piece_index_;
    }
    if (!read_pieces())
        return std::nullopt;
    if (compress_)
        move_compressed_pieces();
    else if (piece_index_ != 8)
        return std::nullopt;
    return address_;
}

bool Ipv6Parser::read_pieces()
{
    while (c() != eof) {
        if (piece_index_ == 8)
            return false;
        // A piece consumes the ":" after it, so a ":" at the start of a piece is the second half
        // of "::".
        if (c() == ':') {
            if (compress_)
                return false;
            ++pointer_;
            compress_ = ++piece_index_;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // A fifth hexadecimal digit stops this loop and is then refused below as neither ".", ":"
        // nor the end.
        while (length < 4 && is_ascii_hex_digit(c())) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(c()));
            ++pointer_;
            ++length;
        }
        if (c() == '.') {
            if (length == 0)
                return false;
            // The digits were read as hexadecimal, so the pointer goes back and they are read
            // again as decimal.
            pointer_ -= length;
            return read_ipv4_pieces();
        }
        if (c() == ':') {
            ++pointer_;
            // A single trailing ":" fails, as in "1::2:".
            if (c() == eof)
                return false;
        } else if (c() != eof) {
            return false;
        }
        address_[piece_index_++] = static_cast<std::uint16_t>(value);
    }
    return true;
}

// An IPv4 address in dotted decimal as the last two pieces.
bool Ipv6Parser::read_ipv4_pieces()
{
    // Dotted decimal needs two free pieces.
    if (piece_index_ > 6)
        return false;
    int numbers_seen = 0;
    while (c() != eof) {
        if (numbers_seen > 0) {
            if (c() != '.' || numbers_seen >= 4)
                return false;
            ++pointer_;
        }
        if (!is_ascii_digit(c()))
            return false;
        std::optional<unsigned> ipv4_piece;
        while (is_ascii_digit(c())) {
            auto number = static_cast<unsigned>(c() - '0');
            // True only when a piece holds exactly 0, so "01" fails.
            if (ipv4_piece == 0u) // a leading zero
                return false;
            ipv4_piece = ipv4_piece ? *ipv4_piece * 10 + number : number;
            if (*ipv4_piece > 255)
                return false;
            ++pointer_;
        }
        address_[piece_index_] = static_cast<std::uint16_t>(address_[piece_index_] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
            ++piece_index_;
    }
    return numbers_seen == 4;
}

// The pieces read after "::" move to the end of the address; zeros fill the gap.
void Ipv6Parser::move_compressed_pieces()
{
    // Example: in "1::2:3", compress_ is 1 and piece_index_ is 3. The two swaps move 3 into piece
    // 7 and 2 into piece 6, which gives 1:0:0:0:0:0:2:3.
    std::size_t swaps = piece_index_ - *compress_;
    piece_index_ = 7;
    while (piece_index_ != 0 && swaps > 0) {
        std::swap(address_[piece_index_], address_[*compress_ + swaps - 1]);
        --piece_index_;
        --swaps;
    }
}

// A cheap first look before ends_in_a_number: a number's last byte is a digit, a hexadecimal digit or the
// "x" of a bare "0x", before an optional last ".".
bool may_end_in_a_number(std::string_view domain)
{
    if (domain.ends_with('.'))
        domain.remove_suffix(1);
    return !domain.empty()
        && (is_ascii_hex_digit(domain.back()) || domain.back() == 'x' || domain.back() == 'X');
}

} // namespace

bool append_host(std::string& output, std::string_view input, bool is_opaque)
{
    if (input.starts_with('[')) {
        // A "[" without a closing "]" fails.
        if (!input.ends_with(']'))
            return false;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return false;
        output += '[';
        append_ipv6(output, *address);
        output += ']';
        return true;
    }
    if (is_opaque)
        return append_opaque_host(output, input);
    // Everything the domain appends starts here, so it can be measured and taken back.
    std::size_t start = output.size();
    if (input.find('%') == std::string_view::npos) {
        // The parser's input is UTF-8 already.
        if (!append_domain_to_ascii(output, input))
            return false;
    } else {
        // Bytes that are not UTF-8 would decode to U+FFFD, which domain to ASCII always refuses.
        std::string domain = percent_decode(input);
        if (!moldura::is_utf8(domain) || !append_domain_to_ascii(output, domain))
            return false;
    }
    auto ascii_domain = std::string_view(output).substr(start);
    if (!may_end_in_a_number(ascii_domain) || !ends_in_a_number(ascii_domain))
        return true;
    auto ipv4 = parse_ipv4(ascii_domain);
    output.resize(start);
    if (!ipv4)
        return false;
    append_ipv4(output, *ipv4);
    return true;
}

bool ends_in_a_number(std::string_view domain)
{
    if (domain.ends_with('.'))
        domain.remove_suffix(1);
    // With no dot, rfind gives npos, and npos + 1 is 0, so the whole domain is the last label.
    auto last = domain.substr(domain.rfind('.') + 1);
    if (last.empty())
        return false;
    // All digits counts as a number even when it is too large. parse_ipv4 then refuses it, which
    // fails the host.
    if (std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); }))
        return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input)
{
    auto parts = split_ipv4_parts(input);
    if (!parts)
        return std::nullopt;
    std::array<std::uint64_t, 4> numbers {};
    for (std::size_t i = 0; i < parts->count; ++i) {
        auto number = parse_ipv4_number(parts->items[i]);
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
    }
    // With n parts, the last one fills the 5 - n bytes that remain. For two parts it must be below
    // 2^24.
    std::size_t last = parts->count - 1;
    for (std::size_t i = 0; i < last; ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    if (numbers[last] >= std::uint64_t { 1 } << (8 * (5 - parts->count)))
        return std::nullopt;
    std::uint64_t ipv4 = numbers[last];
    // Earlier parts fill the high bytes: part 0 is shifted by 24.
    for (std::size_t i = 0; i < last; ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input)
{
    return Ipv6Parser { input }.run();
}

bool append_opaque_host(std::string& output, std::string_view input)
{
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point))
        return false;
    append_percent_encoded(output, input, c0_control_percent_encode_set);
    return true;
}

void append_ipv4(std::string& output, std::uint32_t address)
{
    char text[15];
    char* end = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        end = std::to_chars(end, text + sizeof text, (address >> shift) & 0xFF).ptr;
        if (shift != 0)
            *end++ = '.';
    }
    output.append(text, end);
}

void append_ipv6(std::string& output, const Ipv6Address& address)
{
    auto compress = compressed_piece_index(address);
    bool ignore0 = false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        // Skips the rest of the compressed run after its colons have been written.
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (compress == i) {
            // The piece before the run has already written its ":", so only one more is needed. A
            // run at the start needs both, which gives [1,0,0,2,0,0,0,3] as "1:0:0:2::3".
            output += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        append_hex(output, address[i]);
        if (i != 7)
            output += ':';
    }
}

} // namespace moldura::url
