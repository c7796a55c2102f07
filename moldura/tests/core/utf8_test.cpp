/*
 * Checks the UTF-8 helpers. first_utf8_sequence decodes the leading sequence into a code point and
 * the number of bytes it used. append_utf8 encodes one scalar value, and is_utf8 accepts text only
 * when each of its sequences decodes. The exhaustive test ties encoding and decoding together by
 * encoding every value up to U+10FFFF and decoding it back.
 */
#include <moldura/utf8.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace moldura {
namespace {

// One expected decoding. An empty code_point means the bytes at the front are invalid, and length
// is how many bytes the call consumes.
struct SequenceCase {
    std::string_view bytes;
    std::optional<char32_t> code_point;
    std::size_t length;
};

TEST(Utf8, TheFirstSequenceIsItsCodePointOrItsMaximalInvalidPart)
{
    // Invalid rows consume one byte when the lead byte alone, or together with the second byte,
    // cannot start a valid sequence. When a sequence is cut short, by the end of input or by a
    // byte that cannot continue it, they consume the valid prefix: two bytes for "\xF0\x9F"
    // followed by "A".
    const SequenceCase cases[] = {
        { "A", U'A', 1 },
        { "\xC3\xA9z", U'\u00E9', 2 },
        { "\xE2\x82\xAC", U'\u20AC', 3 },
        { "\xF0\x9F\x98\x80", U'\U0001F600', 4 },
        { "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4 },
        { "\xC0\x80", std::nullopt, 1 },
        { "\xC1\xBF", std::nullopt, 1 },
        { "\xE0\x80\x80", std::nullopt, 1 },
        { "\xED\xA0\x80", std::nullopt, 1 },
        { "\xF0\x8F\xBF\xBF", std::nullopt, 1 },
        { "\xF4\x90\x80\x80", std::nullopt, 1 },
        { "\xF5\x80\x80\x80", std::nullopt, 1 },
        { "\x80", std::nullopt, 1 },
        { "\xBF\xBF", std::nullopt, 1 },
        { "\xE2\x82", std::nullopt, 2 },
        { "\xE2\x82"
          "A",
            std::nullopt, 2 },
        { "\xF0\x9F\x98", std::nullopt, 3 },
        { "\xF0\x9F\x98"
          "A",
            std::nullopt, 3 },
        { "\xF0\x9F"
          "A",
            std::nullopt, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        auto sequence = first_utf8_sequence(c.bytes);
        EXPECT_EQ(sequence.code_point, c.code_point);
        EXPECT_EQ(sequence.length, c.length);
    }
}

TEST(Utf8, EveryScalarValueDecodesToItselfAndNoSurrogateDecodes)
{
    // The loop runs to 0x10FFFF inclusive; char32_t is wide enough that ++c past that value cannot
    // wrap back to zero.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        std::string bytes;
        append_utf8(bytes, c);
        auto sequence = first_utf8_sequence(bytes);
        bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        // A surrogate must not decode. Every other value must decode to itself and use all the
        // bytes append_utf8 wrote.
        if (surrogate ? sequence.code_point.has_value()
                      : sequence.code_point != c || sequence.length != bytes.size())
            FAIL() << "U+" << std::hex << std::uint32_t(c);
        // is_utf8 must agree, returning false for the surrogates and only for them.
        if (is_utf8(bytes) == surrogate)
            FAIL() << "is_utf8 U+" << std::hex << std::uint32_t(c);
    }
}

TEST(Utf8, AScalarValueIsWrittenInItsShortestForm)
{
    const std::pair<char32_t, std::string_view> cases[] = {
        { U'\0', std::string_view("\0", 1) },
        { U'A', "A" },
        { U'\u007F', "\x7F" },
        { U'\u0080', "\xC2\x80" },
        { U'\u00E9', "\xC3\xA9" },
        { U'\u07FF', "\xDF\xBF" },
        { U'\u0800', "\xE0\xA0\x80" },
        { U'\u20AC', "\xE2\x82\xAC" },
        { U'\uFFFD', "\xEF\xBF\xBD" },
        { U'\U00010000', "\xF0\x90\x80\x80" },
        { U'\U0010FFFF', "\xF4\x8F\xBF\xBF" },
    };
    for (const auto& [code_point, expected] : cases) {
        SCOPED_TRACE(std::uint32_t(code_point));
        // The leading "x" checks that append_utf8 appends to the string instead of overwriting it.
        std::string bytes = "x";
        append_utf8(bytes, code_point);
        EXPECT_EQ(bytes, "x" + std::string(expected));
    }
}

TEST(Utf8, TextIsUtf8OnlyWhenEverySequenceIs)
{
    const std::pair<std::string_view, bool> cases[] = {
        { "", true },
        { "ol\xC3\xA1, mundo \xE2\x80\xA6", true },
        { std::string_view("a\0b", 3), true },
        { "a\xE2\x82", false },
        { "\xED\xBF\xBF", false },
        { "ok\xFF", false },
        { "\xEF\xBB\xBF"
          "a",
            true },
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        EXPECT_EQ(is_utf8(bytes), expected);
    }
}

} // namespace
} // namespace moldura
