#pragma once

// Whether a text is one JSON text nested no deeper than a limit, read once without building anything, so that
// a deep text costs no more than its length and no recursion. The JSON library itself skips a leading
// byte-order mark and takes a NUL byte for the end of the text: callers that must refuse those check them
// first.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace moldura {

enum class JsonShape { Fits, NotJson, TooDeep };

namespace detail {

class JsonDepthCheck final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit JsonDepthCheck(std::size_t limit)
        : limit_(limit)
    {
    }
    bool too_deep() const { return too_deep_; }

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
    bool enter()
    {
        if (++depth_ > limit_) {
            too_deep_ = true;
            return false;
        }
        return true;
    }
    bool leave()
    {
        --depth_;
        return true;
    }

    std::size_t limit_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
};

} // namespace detail

// Arrays and objects may be nested depth_limit levels deep; one more is TooDeep. A second value after the
// first is NotJson.
inline JsonShape check_json_shape(std::string_view text, std::size_t depth_limit)
{
    detail::JsonDepthCheck check(depth_limit);
    if (nlohmann::json::sax_parse(text, &check, nlohmann::json::input_format_t::json, true, false))
        return JsonShape::Fits;
    return check.too_deep() ? JsonShape::TooDeep : JsonShape::NotJson;
}

} // namespace moldura
