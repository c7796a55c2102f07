#include "percent_encoding.hpp"

#include "code_points.hpp"

namespace moldura::url {

void append_percent_encoded(std::string& output, char byte, const PercentEncodeSet& set)
{
    auto value = static_cast<unsigned char>(byte);
    if (!set.contains[value]) {
        output += byte;
        return;
    }
    constexpr std::string_view upper_hex_digits = "0123456789ABCDEF";
    output += '%';
    output += upper_hex_digits[value >> 4];
    output += upper_hex_digits[value & 0xF];
}

void append_percent_encoded(std::string& output, std::string_view text, const PercentEncodeSet& set)
{
    for (char byte : text)
        append_percent_encoded(output, byte, set);
}

std::string percent_decode(std::string_view text)
{
    if (text.find('%') == std::string_view::npos)
        return std::string(text);
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1])
            && is_ascii_hex_digit(text[i + 2])) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
            continue;
        }
        bytes += text[i];
    }
    return bytes;
}

} // namespace moldura::url
