#pragma once

// The percent-encode sets of the Standard and the two operations on them. Only UTF-8 is spoken, so encoding a
// code point is encoding each byte of its UTF-8 form, and a text can be encoded byte after byte.

#include <array>
#include <string>
#include <string_view>

namespace moldura::url {

struct PercentEncodeSet {
    std::array<bool, 256> contains {};
};

constexpr PercentEncodeSet c0_control_percent_encode_set = [] {
    PercentEncodeSet set;
    for (int byte = 0; byte < 256; ++byte)
        set.contains[static_cast<std::size_t>(byte)] = byte < 0x20 || byte > 0x7E;
    return set;
}();

constexpr PercentEncodeSet extended(PercentEncodeSet set, std::string_view more)
{
    for (char c : more)
        set.contains[static_cast<unsigned char>(c)] = true;
    return set;
}

constexpr PercentEncodeSet fragment_percent_encode_set = extended(c0_control_percent_encode_set, " \"<>`");
constexpr PercentEncodeSet query_percent_encode_set = extended(c0_control_percent_encode_set, " \"#<>");
constexpr PercentEncodeSet special_query_percent_encode_set = extended(query_percent_encode_set, "'");
// The current Standard puts "^" in the path set; the Web Platform Tests table this parser is held to, like
// the browsers, leaves "^" in paths alone and encodes it only from the user information on ("[" to "^").
constexpr PercentEncodeSet path_percent_encode_set = extended(query_percent_encode_set, "?`{}");
constexpr PercentEncodeSet userinfo_percent_encode_set = extended(path_percent_encode_set, "/:;=@[\\]^|");

void append_percent_encoded(std::string& output, char byte, const PercentEncodeSet& set);
void append_percent_encoded(std::string& output, std::string_view text, const PercentEncodeSet& set);

// What a state does with each byte of the run it gathers: copies it, percent-encodes it, or stops before it.
struct RunBytes {
    enum Action : unsigned char { copy, encode, stop };
    std::array<Action, 256> action {};
};

constexpr RunBytes run_bytes(const PercentEncodeSet& set, std::string_view stops)
{
    RunBytes run;
    for (std::size_t byte = 0; byte < 256; ++byte)
        run.action[byte] = set.contains[byte] ? RunBytes::encode : RunBytes::copy;
    for (char c : stops)
        run.action[static_cast<unsigned char>(c)] = RunBytes::stop;
    return run;
}

// Appends text up to its first byte that stops the run, percent-encoding on the way; gives how many bytes it
// took.
std::size_t append_percent_encoded_run(std::string& output, std::string_view text, const RunBytes& run);

// Every "%" followed by two ASCII hex digits becomes the byte they name; everything else stays.
std::string percent_decode(std::string_view text);

} // namespace moldura::url
