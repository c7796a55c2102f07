#include <moldura/json_shape.hpp>
#include <moldura/page_intake.hpp>
#include <moldura/utf8.hpp>

#include <cstdint>

namespace moldura {

namespace {

using json = nlohmann::ordered_json;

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
