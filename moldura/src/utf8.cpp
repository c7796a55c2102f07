/*
 * Decodes and encodes UTF-8. lead_of gives, for each lead byte, how many continuation bytes
 * follow, the bounds on the first of them, and the lead's payload bits. first_utf8_sequence checks
 * one sequence against those bounds, and is_utf8 walks a whole text with it. append_utf8 does the
 * reverse, writing a code point as one to four bytes.
 */
#include <moldura/utf8.hpp>

namespace moldura {

namespace {

// The bytes that may follow a lead byte: how many, and the bounds of the first of them (the others are always
// 0x80 to 0xBF).
struct Lead {
    std::size_t continuation_bytes = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    char32_t bits = 0;
};

// No continuation bytes for a byte that cannot lead a sequence.
Lead lead_of(unsigned char byte)
{
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (byte >= 0xC2 && byte <= 0xDF)
        return { 1, 0x80, 0xBF, char32_t(byte & 0x1F) };
    // The narrowed first-byte bounds reject overlong forms after 0xE0 and 0xF0, surrogates after
    // 0xED, and code points above U+10FFFF after 0xF4.
    if (byte == 0xE0)
        return { 2, 0xA0, 0xBF, char32_t(byte & 0x0F) };
    if (byte == 0xED)
        return { 2, 0x80, 0x9F, char32_t(byte & 0x0F) };
    if (byte >= 0xE1 && byte <= 0xEF)
        return { 2, 0x80, 0xBF, char32_t(byte & 0x0F) };
    if (byte == 0xF0)
        return { 3, 0x90, 0xBF, char32_t(byte & 0x07) };
    if (byte == 0xF4)
        return { 3, 0x80, 0x8F, char32_t(byte & 0x07) };
    if (byte >= 0xF1 && byte <= 0xF3)
        return { 3, 0x80, 0xBF, char32_t(byte & 0x07) };
    return {};
}

} // namespace

Utf8Sequence first_utf8_sequence(std::string_view bytes)
{
    // bytes must not be empty.
    auto first = static_cast<unsigned char>(bytes[0]);
    if (first < 0x80)
        return { first, 1 };
    Lead lead = lead_of(first);
    if (lead.continuation_bytes == 0)
        return { std::nullopt, 1 };
    char32_t code_point = lead.bits;
    std::size_t length = 1;
    for (std::size_t i = 0; i < lead.continuation_bytes; ++i) {
        // A sequence cut off by the end of the text is reported as invalid over the bytes that
        // were read.
        if (length >= bytes.size())
            return { std::nullopt, length };
        auto byte = static_cast<unsigned char>(bytes[length]);
        unsigned char lower = i == 0 ? lead.lower : 0x80;
        unsigned char upper = i == 0 ? lead.upper : 0xBF;
        if (byte < lower || byte > upper)
            return { std::nullopt, length };
        code_point = (code_point << 6) | (byte & 0x3F);
        ++length;
    }
    return { code_point, length };
}

bool is_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        // ASCII bytes skip the full decode.
        if (static_cast<unsigned char>(bytes[0]) < 0x80) {
            bytes.remove_prefix(1);
            continue;
        }
        Utf8Sequence sequence = first_utf8_sequence(bytes);
        if (!sequence.code_point)
            return false;
        bytes.remove_prefix(sequence.length);
    }
    return true;
}

void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += char(code_point);
    } else if (code_point < 0x800) {
        // U+00E9 becomes 0xC3 0xA9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
        out += char(0xC0 | (code_point >> 6));
        out += char(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += char(0xE0 | (code_point >> 12));
        out += char(0x80 | ((code_point >> 6) & 0x3F));
        out += char(0x80 | (code_point & 0x3F));
    } else {
        out += char(0xF0 | (code_point >> 18));
        out += char(0x80 | ((code_point >> 12) & 0x3F));
        out += char(0x80 | ((code_point >> 6) & 0x3F));
        out += char(0x80 | (code_point & 0x3F));
    }
}

} // namespace moldura
