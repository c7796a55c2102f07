#include <moldura/json_shape.hpp>
#include <moldura/page_intake.hpp>

#include <cstdint>

namespace moldura {

namespace {

using json = nlohmann::ordered_json;

// Well-formed UTF-8 as the engine writes text: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t least = 0;
        if ((byte & 0xE0) == 0xC0) {
            length = 2, code = byte & 0x1F, least = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3, code = byte & 0x0F, least = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4, code = byte & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

PageMessageReading refuse(std::string_view sentence)
{
    return { std::nullopt, std::string(sentence) };
}

} // namespace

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

    switch (check_json_shape(text, MAX_PAGE_MESSAGE_DEPTH)) {
    case JsonShape::Fits:
        break;
    case JsonShape::TooDeep:
        return refuse(page_refusals::too_deep);
    case JsonShape::NotJson:
        return refuse(page_refusals::not_json);
    }
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return refuse(page_refusals::not_json);
    if (!parsed.is_object())
        return refuse(page_refusals::not_object);
    auto cmd = parsed.find("cmd");
    auto payload = parsed.find("payload");
    if (cmd == parsed.end() || !cmd->is_string() || payload == parsed.end())
        return refuse(page_refusals::fields_required);
    return { PageCall { cmd->get<std::string>(), std::move(*payload) }, {} };
}

std::string refusal_reply(std::string_view sentence)
{
    return json { { "ok", false }, { "error", sentence } }.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

} // namespace moldura
