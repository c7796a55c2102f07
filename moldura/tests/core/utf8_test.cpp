#include <moldura/utf8.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace moldura {
namespace {

std::string encode(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

struct SequenceCase {
    std::string_view bytes;
    std::optional<char32_t> code_point;
    std::size_t length;
};

TEST(Utf8, TheFirstSequenceIsItsCodePointOrItsMaximalInvalidPart)
{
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
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        std::string bytes = encode(c);
        auto sequence = first_utf8_sequence(bytes);
        bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        if (surrogate ? sequence.code_point.has_value()
                      : sequence.code_point != c || sequence.length != bytes.size())
            FAIL() << "U+" << std::hex << std::uint32_t(c);
        if (is_utf8(bytes) == surrogate)
            FAIL() << "is_utf8 U+" << std::hex << std::uint32_t(c);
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
