/*
 * Rewrites bytes as UTF-8, copying each valid sequence and putting one U+FFFD in place of each
 * invalid prefix that first_utf8_sequence reports.
 */
#include "utf8.hpp"

#include <moldura/utf8.hpp>

namespace moldura::url {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

} // namespace

std::string with_replacement_characters(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        Utf8Sequence sequence = first_utf8_sequence(bytes);
        if (sequence.code_point)
            text.append(bytes.substr(0, sequence.length));
        else
            text.append(replacement_character);
        // The length skipped for an invalid prefix stops before the byte that broke it: "\xE0\x80"
        // gives two U+FFFD.
        bytes.remove_prefix(sequence.length);
    }
    return text;
}

} // namespace moldura::url
