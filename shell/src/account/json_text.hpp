#pragma once

// The one form of JSON text the service's replies may take.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace sorvi_desktop {

inline constexpr std::size_t JSON_DEPTH_LIMIT = 127; // arrays and objects nested in one another

// Exactly one JSON value, optionally with white space (space, tab, line feed, carriage return) around it and
// nothing else: no byte-order mark, no second value, no NUL byte, no nesting deeper than JSON_DEPTH_LIMIT. Of
// a name given twice in one object, the last counts.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

} // namespace sorvi_desktop
