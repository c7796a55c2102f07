#pragma once

// The code point classes of the Infra Standard that the URL parser tests, on the bytes of UTF-8 text: every
// byte of a multi-byte sequence is 0x80 or above, so none of them is taken for an ASCII code point.

#include <string>
#include <string_view>

namespace moldura::url {

// The parser's "c" past the last code point.
inline constexpr int eof = -1;

constexpr bool is_ascii_digit(int c)
{
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alphanumeric(int c)
{
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
constexpr bool is_ascii_hex_digit(int c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_ascii(int c)
{
    return c >= 0 && c < 0x80;
}
constexpr bool is_c0_control_or_space(int c)
{
    return c >= 0 && c <= 0x20;
}
constexpr bool is_ascii_tab_or_newline(int c)
{
    return c == '\t' || c == '\n' || c == '\r';
}

constexpr char ascii_lowercase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr int hex_value(int c)
{
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

inline std::string ascii_lowercase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = ascii_lowercase(c);
    return lower;
}

constexpr bool starts_with_ascii_case_insensitive(std::string_view text, std::string_view lower_prefix)
{
    if (text.size() < lower_prefix.size())
        return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        if (ascii_lowercase(text[i]) != lower_prefix[i])
            return false;
    }
    return true;
}

constexpr bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size() && starts_with_ascii_case_insensitive(text, lower);
}

} // namespace moldura::url
