#include <moldura/page_intake.hpp>
#include <moldura/utf8.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace moldura {

namespace {

using json = nlohmann::ordered_json;

PageMessageReading refuse(std::string_view sentence)
{
    return { std::nullopt, std::string(sentence) };
}

// Builds the tree in the same pass that counts the nesting, and stops at the first level past the limit: the
// text is read once, and nothing deeper than the limit is ever built.
class DepthLimitedBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    DepthLimitedBuilder(json& result, std::size_t limit)
        : builder_(result, false)
        , limit_(limit)
    {
    }
    bool too_deep() const { return too_deep_; }
    bool failed() const { return too_deep_ || builder_.is_errored(); }

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return builder_.number_float(value, text); }
    bool string(string_t& value) { return builder_.string(value); }
    bool binary(binary_t& value) { return builder_.binary(value); }
    bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
    bool key(string_t& name) { return builder_.key(name); }
    bool end_object()
    {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
    bool end_array()
    {
        --depth_;
        return builder_.end_array();
    }
    template <class Exception> bool parse_error(std::size_t at, const std::string& token, const Exception& error)
    {
        return builder_.parse_error(at, token, error);
    }

private:
    bool enter()
    {
        if (++depth_ > limit_) {
            too_deep_ = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> builder_;
    std::size_t limit_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
};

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

    // One JSON text and nothing after it.
    json parsed;
    DepthLimitedBuilder builder(parsed, MAX_PAGE_MESSAGE_DEPTH);
    bool read = json::sax_parse(text, &builder, json::input_format_t::json, true, false);
    if (builder.too_deep())
        return refuse(page_refusals::too_deep);
    if (!read || builder.failed())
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
