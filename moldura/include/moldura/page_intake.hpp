#pragma once

// What a page's message must be before the bridge looks at it: the limits are checked while the text is read,
// before any tree is built, so that no later step (copies, comparisons, serialisation) meets more nesting
// than the limit allows. Depends only on the JSON library, so that it can be fuzzed on its own.

#include <moldura/bridge_limits.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace moldura {

namespace page_refusals {
inline constexpr std::string_view too_large = "invalid page message: larger than 1 MiB";
inline constexpr std::string_view not_text = "invalid page message: not valid text";
inline constexpr std::string_view byte_order_mark = "invalid page message: it begins with a byte-order mark";
inline constexpr std::string_view too_deep = "invalid page message: nested deeper than 128 levels";
inline constexpr std::string_view not_json = "invalid page message: not JSON";
inline constexpr std::string_view not_object = "invalid page message: not an object";
inline constexpr std::string_view fields_required = "invalid page message: cmd and payload are required";
} // namespace page_refusals

// One call as the page sent it: {"cmd": <text>, "payload": <any value>}; other members are ignored.
struct PageCall {
    std::string command;
    nlohmann::ordered_json payload;
};

// The call, or the sentence that refuses the message. (Not std::expected: the fuzzer is built with a clang
// whose library support stops short of it.)
struct PageMessageReading {
    std::optional<PageCall> call;
    std::string refusal;
};

PageMessageReading read_page_message(std::string_view text);

// JSON text that never throws, appended to what the text already holds, as dump() would write it: text that
// is no UTF-8 (from the native side) is written with replacement marks.
void append_json_text(std::string& text, const nlohmann::ordered_json& value);

// The text of a call's reply, as the page receives every reply: {"ok":true,"value":<value>} or
// {"ok":false,"error":<value>}.
std::string reply_text(bool ok, const nlohmann::ordered_json& value);

// The reply text of a refused call: {"ok":false,"error":<sentence>}.
std::string refusal_reply(std::string_view sentence);

// Whether a reply is one JSON text as the JSON library's accept() reads it (a leading byte-order mark
// skipped, a NUL after the text taken for its end), read once without building or copying anything and
// without recursion, however deep.
bool is_json_text(std::string_view text);

} // namespace moldura
