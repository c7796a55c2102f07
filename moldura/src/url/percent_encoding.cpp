#include "percent_encoding.hpp"

#include "code_points.hpp"

namespace moldura::url {

namespace {

constexpr std::string_view upper_hex_digits = "0123456789ABCDEF";

void append_escape(std::string& output, unsigned char value)
{
    char escape[3] = { '%', upper_hex_digits[value >> 4], upper_hex_digits[value & 0xF] };
    output.append(escape, 3);
}

} // namespace

void append_percent_encoded(std::string& output, char byte, const PercentEncodeSet& set)
{
    auto value = static_cast<unsigned char>(byte);
    if (!set.contains[value])
        output += byte;
    else
        append_escape(output, value);
}

// The bytes between two that the set holds are appended as one run.
void append_percent_encoded(std::string& output, std::string_view text, const PercentEncodeSet& set)
{
    const char* run = text.data();
    const char* end = run + text.size();
    for (const char* p = run; p != end; ++p) {
        auto value = static_cast<unsigned char>(*p);
        if (!set.contains[value])
            continue;
        output.append(run, static_cast<std::size_t>(p - run));
        append_escape(output, value);
        run = p + 1;
    }
    output.append(run, static_cast<std::size_t>(end - run));
}

// Most bytes are copied: four of them are looked up at once, and only a group that holds a byte to encode or
// to stop at is looked at byte by byte. The copied bytes are appended a run at a time.
std::size_t append_percent_encoded_run(std::string& output, std::string_view text, const RunBytes& run)
{
    static_assert(RunBytes::copy == 0);
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const auto* copied = begin;
    const auto* p = begin;
    for (;;) {
        while (end - p >= 4
            && (run.action[p[0]] | run.action[p[1]] | run.action[p[2]] | run.action[p[3]]) == RunBytes::copy)
            p += 4;
        while (p != end && run.action[*p] == RunBytes::copy)
            ++p;
        if (p == end || run.action[*p] == RunBytes::stop)
            break;
        output.append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(p - copied));
        append_escape(output, *p);
        copied = ++p;
    }
    output.append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(p - copied));
    return static_cast<std::size_t>(p - begin);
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
