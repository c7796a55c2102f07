#include "json_text.hpp"

#include <moldura/json_shape.hpp>

#include <cstddef>
#include <string>

namespace sorvi_desktop {
namespace {

using json = nlohmann::json;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

} // namespace

std::optional<json> parse_json_text(std::string_view text)
{
    // The library skips a byte-order mark in front and takes a NUL byte for the end of the text; neither may
    // stand in a reply. A NUL can never be part of valid JSON text, so any NUL refuses.
    if (text.starts_with(byte_order_mark) || text.find('\0') != text.npos)
        return std::nullopt;
    try {
        json value;
        if (moldura::read_json_within_depth(text, JSON_DEPTH_LIMIT, value) != moldura::JsonShape::Fits)
            return std::nullopt;
        return value;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

} // namespace sorvi_desktop
