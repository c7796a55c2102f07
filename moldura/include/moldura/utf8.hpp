#pragma once

// The one UTF-8 decoder of the program. Strict: no overlong form, no surrogate, nothing above U+10FFFF, with
// the bounds the Encoding Standard's decoder puts on the byte after each lead byte.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace moldura {

// The sequence at the front of some bytes: the code point it stands for and how many bytes it takes, or, when
// it is malformed, no code point and the length of its maximal invalid part (at least one byte), the bytes
// one U+FFFD replaces.
struct Utf8Sequence {
    std::optional<char32_t> code_point;
    std::size_t length = 0;
};

// bytes must not be empty.
Utf8Sequence first_utf8_sequence(std::string_view bytes);

bool is_utf8(std::string_view bytes);

// Writes a Unicode scalar value (not a surrogate, at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

} // namespace moldura
