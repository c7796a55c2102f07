#include <moldura/json_shape.hpp>
#include <moldura/page_intake.hpp>
#include <moldura/utf8.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace moldura {

namespace {

using json = nlohmann::ordered_json;

PageMessageReading refuse(std::string_view sentence)
{
    return { std::nullopt, std::string(sentence) };
}

constexpr auto npos = std::string_view::npos;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The UTF-16 unit of the four hexadecimal digits at at, or -1.
long hex_unit(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return -1;
    long unit = 0;
    for (char c : text.substr(at, 4)) {
        int digit = is_digit(c)    ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Past the closing quote of the string whose contents start at at, or npos: no control character, only JSON's
// escapes, a high surrogate escape only with its low one, and well-formed UTF-8.
std::size_t past_string(std::string_view text, std::size_t at)
{
    while (at < text.size()) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '"')
            return at + 1;
        if (byte < 0x20)
            return npos;
        if (byte >= 0x80) {
            auto sequence = first_utf8_sequence(text.substr(at));
            if (!sequence.code_point)
                return npos;
            at += sequence.length;
            continue;
        }
        if (byte != '\\') {
            ++at;
            continue;
        }
        if (++at == text.size())
            return npos;
        switch (text[at]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            ++at;
            continue;
        case 'u':
            break;
        default:
            return npos;
        }
        long unit = hex_unit(text, at + 1);
        at += 5;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return npos;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (at + 1 >= text.size() || text[at] != '\\' || text[at + 1] != 'u')
                return npos;
            long low = hex_unit(text, at + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return npos;
            at += 6;
        } else if (unit < 0) {
            return npos;
        }
    }
    return npos;
}

// Past the number that starts at at, or npos.
std::size_t past_number(std::string_view text, std::size_t at)
{
    auto digits = [&] {
        std::size_t start = at;
        while (at < text.size() && is_digit(text[at]))
            ++at;
        return at > start;
    };
    const std::size_t start = at;
    if (text[at] == '-')
        ++at;
    if (at < text.size() && text[at] == '0')
        ++at;
    else if (at >= text.size() || text[at] < '1' || text[at] > '9' || !digits())
        return npos;
    if (at < text.size() && text[at] == '.' && (++at, !digits()))
        return npos;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (!digits())
            return npos;
    }
    // The library reads a fraction, an exponent or an integer past 64 bits as a double and refuses one
    // that overflows it. Only an exponent, or more characters than the 308 digits below the double's
    // largest value, can overflow; such a number is left to the library's own reading.
    auto number = text.substr(start, at - start);
    if (number.find_first_of("eE") != npos || number.size() > 308) {
        if (!nlohmann::json::accept(number))
            return npos;
    }
    return at;
}

std::size_t past_space(std::string_view text, std::size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    return at;
}

// The closing quote of the string whose contents start at at, where they hold no escape and no control
// character; npos otherwise.
std::size_t plain_string_end(std::string_view text, std::size_t at)
{
    for (; at < text.size(); ++at) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '"')
            return at;
        if (byte == '\\' || byte < 0x20)
            return npos;
    }
    return npos;
}

// The call of a message of the page's own form, read straight off its text, which is already known to be
// well-formed UTF-8 without a NUL: a cmd that holds no escape and a payload that is an empty object or array,
// in either order, space allowed. A member repeated keeps its last value, as the library's reading has it.
// Anything else gives nullopt and is read in full, which builds the payload or finds the sentence.
std::optional<PageCall> read_plain_call(std::string_view text)
{
    std::optional<std::string_view> command;
    std::optional<std::string_view> payload;
    std::size_t at = past_space(text, 0);
    if (at >= text.size() || text[at] != '{')
        return std::nullopt;
    at = past_space(text, at + 1);
    for (;;) {
        if (at >= text.size() || text[at] != '"')
            return std::nullopt;
        std::size_t name_end = plain_string_end(text, at + 1);
        if (name_end == npos)
            return std::nullopt;
        auto name = text.substr(at + 1, name_end - at - 1);
        at = past_space(text, name_end + 1);
        if (at >= text.size() || text[at] != ':')
            return std::nullopt;
        at = past_space(text, at + 1);
        if (name == "cmd") {
            std::size_t end = at < text.size() && text[at] == '"' ? plain_string_end(text, at + 1) : npos;
            if (end == npos)
                return std::nullopt;
            command = text.substr(at + 1, end - at - 1);
            at = end + 1;
        } else if (name == "payload") {
            payload = text.substr(at, 2);
            if (payload != "{}" && payload != "[]")
                return std::nullopt;
            at += 2;
        } else {
            return std::nullopt;
        }
        at = past_space(text, at);
        if (at < text.size() && text[at] == ',') {
            at = past_space(text, at + 1);
            continue;
        }
        if (at < text.size() && text[at] == '}')
            break;
        return std::nullopt;
    }
    if (past_space(text, at + 1) != text.size() || !command || !payload)
        return std::nullopt;
    return PageCall { std::string(*command), *payload == "{}" ? json::object() : json::array() };
}

} // namespace

bool is_json_text(std::string_view text)
{
    std::size_t at = 0;
    if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) {
        if (!text.starts_with("\xEF\xBB\xBF"))
            return false;
        at = 3;
    }
    // A member's name and its colon; false when they are not there.
    auto name = [&] {
        at = past_space(text, at);
        if (at >= text.size() || text[at] != '"')
            return false;
        at = past_string(text, at + 1);
        if (at == npos)
            return false;
        at = past_space(text, at);
        if (at >= text.size() || text[at] != ':')
            return false;
        ++at;
        return true;
    };
    // The open arrays ('[') and objects ('{'), innermost last.
    std::string open;
    for (;;) {
        // A value.
        at = past_space(text, at);
        if (at >= text.size())
            return false;
        char first = text[at];
        if (first == '[' || first == '{') {
            ++at;
            at = past_space(text, at);
            if (at < text.size() && text[at] == (first == '[' ? ']' : '}')) {
                ++at;
            } else {
                open.push_back(first);
                if (first == '{' && !name())
                    return false;
                continue;
            }
        } else if (first == '"') {
            at = past_string(text, at + 1);
        } else if (first == '-' || is_digit(first)) {
            at = past_number(text, at);
        } else {
            std::string_view literal = first == 't' ? "true"
                : first == 'f'                      ? "false"
                : first == 'n'                      ? "null"
                                                    : "";
            if (literal.empty() || text.substr(at, literal.size()) != literal)
                return false;
            at += literal.size();
        }
        if (at == npos)
            return false;
        // What follows a value: the ends of the arrays and objects it closes, then a comma or the end.
        for (;;) {
            at = past_space(text, at);
            if (open.empty())
                return at == text.size() || text[at] == '\0';
            if (at >= text.size())
                return false;
            if (text[at] == (open.back() == '[' ? ']' : '}')) {
                ++at;
                open.pop_back();
                continue;
            }
            if (text[at] != ',')
                return false;
            ++at;
            if (open.back() == '{' && !name())
                return false;
            break;
        }
    }
}

PageMessageReading read_page_message(std::string_view text)
{
    if (text.size() > MAX_PAGE_MESSAGE_BYTES)
        return refuse(page_refusals::too_large);
    if (!is_utf8(text))
        return refuse(page_refusals::not_text);
    // The JSON library would skip it silently; the page script never sends one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return refuse(page_refusals::byte_order_mark);

    // JSON holds no raw NUL anywhere, and the JSON library would take one for the end of the text.
    if (text.find('\0') != std::string_view::npos)
        return refuse(page_refusals::not_json);

    if (auto call = read_plain_call(text))
        return { std::move(call), {} };

    json parsed;
    switch (read_json_within_depth(text, MAX_PAGE_MESSAGE_DEPTH, parsed)) {
    case JsonShape::Fits:
        break;
    case JsonShape::TooDeep:
        return refuse(page_refusals::too_deep);
    case JsonShape::NotJson:
        return refuse(page_refusals::not_json);
    }
    if (!parsed.is_object())
        return refuse(page_refusals::not_object);
    auto cmd = parsed.find("cmd");
    auto payload = parsed.find("payload");
    if (cmd == parsed.end() || !cmd->is_string() || payload == parsed.end())
        return refuse(page_refusals::fields_required);
    return { PageCall { std::move(cmd->get_ref<std::string&>()), std::move(*payload) }, {} };
}

void append_json_text(std::string& text, const nlohmann::ordered_json& value)
{
    // Most answers are a short plain sentence, which needs no escape: written as it stands, without setting
    // up the library's writer for it.
    if (value.is_string()) {
        const auto& sentence = value.get_ref<const std::string&>();
        bool plain = std::ranges::all_of(sentence, [](char c) {
            auto byte = static_cast<unsigned char>(c);
            return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
        });
        if (plain) {
            text += '"';
            text += sentence;
            text += '"';
            return;
        }
    }
    nlohmann::detail::serializer<json> writer(
        nlohmann::detail::output_adapter<char, std::string>(text), ' ', json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
}

std::string reply_text(bool ok, const nlohmann::ordered_json& value)
{
    // Written around the value's own text, as the envelope's tree would dump: no tree is built to hold it.
    std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    append_json_text(text, value);
    text += '}';
    return text;
}

std::string refusal_reply(std::string_view sentence)
{
    return reply_text(false, sentence);
}

} // namespace moldura
