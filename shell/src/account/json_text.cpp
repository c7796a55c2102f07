#include "json_text.hpp"

#include <cstddef>
#include <string>

namespace sorvi_desktop {
namespace {

using json = nlohmann::json;

// Walks the text without building anything, to refuse what the library would otherwise take: nesting past the
// limit. It also settles the grammar, so that the parse that builds the value cannot fail afterwards.
class DepthCheck : public nlohmann::json_sax<json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return false;
    }

private:
    bool enter() { return ++depth_ <= JSON_DEPTH_LIMIT; }
    bool leave()
    {
        --depth_;
        return true;
    }

    int depth_ = 0;
};

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

} // namespace

std::optional<json> parse_json_text(std::string_view text)
{
    // The library skips a byte-order mark in front and takes a NUL byte for the end of the text; neither may
    // stand in a reply. A NUL can never be part of valid JSON text, so any NUL refuses.
    if (text.starts_with(byte_order_mark) || text.find('\0') != text.npos)
        return std::nullopt;
    try {
        DepthCheck check;
        if (!json::sax_parse(text.begin(), text.end(), &check, json::input_format_t::json, true))
            return std::nullopt;
        json value = json::parse(text.begin(), text.end(), nullptr, false);
        if (value.is_discarded())
            return std::nullopt;
        return value;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

} // namespace sorvi_desktop
