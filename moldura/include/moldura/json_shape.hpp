#pragma once

// A JSON text read into its value in one pass that refuses it past a depth limit, so that a deep text costs
// no more than its length and no recursion. The JSON library itself skips a leading byte-order mark and takes
// a NUL byte for the end of the text: callers that must refuse those check them first.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace moldura {

enum class JsonShape { Fits, NotJson, TooDeep };

namespace detail {

// Levels of arrays and objects entered, against the limit.
class JsonDepth {
public:
    explicit JsonDepth(std::size_t limit)
        : limit_(limit)
    {
    }
    // The reading stops at the first level past the limit, so the depth stays there.
    bool too_deep() const { return depth_ > limit_; }
    bool enter() { return ++depth_ <= limit_; }
    void leave() { --depth_; }

private:
    std::size_t limit_;
    std::size_t depth_ = 0;
};

// The library's own tree builder, stopped at the first level past the limit.
template <class Json> class DepthLimitedBuilder {
public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    DepthLimitedBuilder(Json& result, std::size_t limit)
        : builder_(result, false)
        , depth_(limit)
    {
    }
    bool too_deep() const { return depth_.too_deep(); }

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text)
    {
        return builder_.number_float(value, text);
    }
    bool string(string_t& value) { return builder_.string(value); }
    bool binary(binary_t& value) { return builder_.binary(value); }
    bool start_object(std::size_t size) { return depth_.enter() && builder_.start_object(size); }
    bool key(string_t& name) { return builder_.key(name); }
    bool end_object()
    {
        depth_.leave();
        return builder_.end_object();
    }
    bool start_array(std::size_t size) { return depth_.enter() && builder_.start_array(size); }
    bool end_array()
    {
        depth_.leave();
        return builder_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& error)
    {
        return builder_.parse_error(at, token, error);
    }

private:
    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    JsonDepth depth_;
};

} // namespace detail

// Reads the text once, building its value into result as it goes. Arrays and objects may be nested
// depth_limit levels deep; one more is TooDeep, and nothing deeper is built. A second value after the first
// is NotJson. Only a text that Fits leaves its whole value there; otherwise result holds what was built
// before the reading stopped.
template <class Json>
JsonShape read_json_within_depth(std::string_view text, std::size_t depth_limit, Json& result)
{
    detail::DepthLimitedBuilder<Json> builder(result, depth_limit);
    bool read = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
    if (builder.too_deep())
        return JsonShape::TooDeep;
    if (!read)
        return JsonShape::NotJson;
    return JsonShape::Fits;
}

} // namespace moldura
