#include "utf8.hpp"

namespace moldura::url {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The bytes that may follow a lead byte, as the UTF-8 decoder of the Encoding Standard bounds them.
struct Sequence {
    int continuation_bytes = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
};

// Nothing for an ASCII byte or a byte that cannot lead a sequence (told apart by the caller).
Sequence sequence_led_by(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return { 1 };
    if (lead == 0xE0)
        return { 2, 0xA0, 0xBF };
    if (lead == 0xED)
        return { 2, 0x80, 0x9F };
    if (lead >= 0xE1 && lead <= 0xEF)
        return { 2 };
    if (lead == 0xF0)
        return { 3, 0x90, 0xBF };
    if (lead == 0xF4)
        return { 3, 0x80, 0x8F };
    if (lead >= 0xF1 && lead <= 0xF3)
        return { 3 };
    return { 0 };
}

// The length of the well-formed sequence at the front of bytes, or of its maximal invalid part as a negative
// number.
int measure_sequence(std::string_view bytes)
{
    auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80)
        return 1;
    Sequence sequence = sequence_led_by(lead);
    if (sequence.continuation_bytes == 0)
        return -1;
    int length = 1;
    for (int i = 0; i < sequence.continuation_bytes; ++i) {
        if (static_cast<std::size_t>(length) >= bytes.size())
            return -length;
        auto byte = static_cast<unsigned char>(bytes[length]);
        unsigned char lower = i == 0 ? sequence.lower : 0x80;
        unsigned char upper = i == 0 ? sequence.upper : 0xBF;
        if (byte < lower || byte > upper)
            return -length;
        ++length;
    }
    return length;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (static_cast<unsigned char>(bytes[0]) < 0x80) {
            bytes.remove_prefix(1);
            continue;
        }
        int length = measure_sequence(bytes);
        if (length < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

std::string with_replacement_characters(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        int length = measure_sequence(bytes);
        if (length > 0)
            text.append(bytes.substr(0, static_cast<std::size_t>(length)));
        else
            text.append(replacement_character);
        bytes.remove_prefix(static_cast<std::size_t>(length > 0 ? length : -length));
    }
    return text;
}

} // namespace moldura::url
